#include "py/watchdog.h"

#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

using namespace std::chrono_literals;

// The budget bounds Python code run with runTask, here shortened for the test.
TEST(Watchdog, InterruptsCodePastItsBudgetAndLeavesTheNextTaskAlone) {
    const Interpreter interpreter(testPython(), [] {}, "spin.py");
    testing::internal::CaptureStderr();
    interpreter.runTask([] { Interpreter::execute("while True: pass"); }, 50ms, "Import ran over 5 s");
    // Nothing left over: this one runs to its end.
    interpreter.runTask([] {
        Interpreter::execute("import time\nt = time.monotonic()\nwhile time.monotonic() < t + 0.1: pass\ndone = 1");
        EXPECT_EQ(pyRepr("done"), "1");
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "ERROR watchdog [spin.py] Import ran over 5 s: interrupted.\n")) << log;
    EXPECT_TRUE(contains(log, "KeyboardInterrupt")) << log;
}

// How cleanup ends a loader thread's import, which has no budget of its own.
TEST(Watchdog, ExpiringAThreadInterruptsItsSections) {
    const Python& python = testPython();
    testing::internal::CaptureStderr();
    std::atomic<bool> running{false};
    std::thread thread([&] {
        const Interpreter interpreter(python, [] {}, "endless");
        interpreter.runTask(
            [&] {
                running = true;
                Interpreter::execute("while True: pass");
            },
            Watchdog::NO_DEADLINE, "Import still running at cleanup");
    });
    while (!running) std::this_thread::sleep_for(1ms);
    python.watchdog().expireThread(thread.get_id());
    thread.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "ERROR watchdog [endless] Import still running at cleanup: interrupted.\n")) << log;
}

}  // namespace
