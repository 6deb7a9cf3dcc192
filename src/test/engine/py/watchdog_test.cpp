// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "fixture.h"
#include "support/stderr_redirect.h"
#include "support/thread_switches.h"
#include "util/logqueue.h"

namespace {

using namespace std::chrono_literals;

// The budget bounds Python code run with runTask, here shortened for the test.
TEST(Watchdog, InterruptsCodePastItsBudgetAndLeavesTheNextTaskAlone) {
    const Interpreter interpreter(
        testPython(), [] {}, "spin.py");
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

// A budget counts the thread's CPU time: a host that preempts its audio thread
// does not make a patch run over, and neither does code asleep in C.
TEST(Watchdog, ABudgetCountsCPUTimeNotTimeAsleep) {
    const Interpreter interpreter(
        testPython(), [] {}, "asleep.py");
    testing::internal::CaptureStderr();
    interpreter.runTask(
        [] {
            Interpreter::execute("import time\ntime.sleep(0.2)\ndone = 1");
            EXPECT_EQ(pyRepr("done"), "1");
        },
        50ms, "Import ran over 5 s");
    LogQueue::flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(log, "interrupted")) << log;
}

// No wake-ups in an idle host: with nothing to watch for a while the watchdog
// sleeps, and the next section wakes it, in time to interrupt it.
TEST(Watchdog, SleepsWhileNothingIsWatchedAndWakesForASection) {
    const Interpreter interpreter(
        testPython(), [] {}, "waking.py");
    interpreter.runTask([] {}, 50ms, "Import ran over 5 s");
    std::this_thread::sleep_for(Watchdog::LINGER + 200ms);
    const std::optional<long> before = voluntarySwitches("tobrelund-watch");
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(voluntarySwitches("tobrelund-watch"), before);  // it looked every 2 ms before: some 150 wake-ups
    testing::internal::CaptureStderr();
    interpreter.runTask([] { Interpreter::execute("while True: pass"); }, 50ms, "Import ran over 5 s");
    LogQueue::flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "ERROR watchdog [waking.py] Import ran over 5 s: interrupted.\n")) << log;
}

// A patch's frames after its note has ended: microseconds of Python, 50 times
// a second, for as long as the host runs. The watchdog looks at a slower pace
// while it never finds one running.
TEST(Watchdog, ShortSectionsComingAndGoingWakeItAtASlowerPace) {
    const Interpreter interpreter(
        testPython(), [] {}, "frames.py");
    const auto frames = [&](std::chrono::milliseconds span) {
        for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
            interpreter.runTask([] {}, 20ms, "Frame ran over 20 ms");
            std::this_thread::sleep_for(20ms);
        }
    };
    frames(100ms);
    const std::optional<long> before = voluntarySwitches("tobrelund-watch");
    ASSERT_TRUE(before);
    frames(400ms);
    // At one look every 2 ms it would be some 200 wake-ups; at every 10 ms, 40.
    EXPECT_LT(*voluntarySwitches("tobrelund-watch") - *before, 80);
}

// Deadlines, not a poll: frames that end within their first look's time, for
// as long as a released note keeps firing them, leave the watchdog asleep; one
// that runs for a while within its budget costs it a few looks, not one per tick.
TEST(Watchdog, SectionsThatEndInTimeLeaveItAsleep) {
    const Interpreter interpreter(
        testPython(), [] {}, "frames.py");
    const auto frames = [&](std::chrono::milliseconds span, const char* code) {
        for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
            interpreter.runTask([&] { Interpreter::execute(code); }, 200ms, "Frame ran over 200 ms");
            std::this_thread::sleep_for(20ms);
        }
    };
    frames(100ms, "pass");
    const std::optional<long> before = voluntarySwitches("tobrelund-watch");
    ASSERT_TRUE(before);
    frames(1s, "pass");
    EXPECT_LE(*voluntarySwitches("tobrelund-watch") - *before, 2);  // 50 frames
    testing::internal::CaptureStderr();
    const long longer = *voluntarySwitches("tobrelund-watch");
    frames(200ms, "import time\nt = time.thread_time()\nwhile time.thread_time() < t + 0.03: pass");
    LogQueue::flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(log, "interrupted")) << log;
    // Some 4 frames of 30 ms each: a first look and a look at the deadline, each.
    EXPECT_LE(*voluntarySwitches("tobrelund-watch") - longer, 20);
}

// A thread that runs its sections back to back (a frame worker) keeps the
// timer of one for the next: every section still has its first look in time,
// so a runaway one is interrupted whether it comes at once, while the kept
// timer runs or after it fired; once the thread has cleared it, the watchdog
// sleeps.
TEST(Watchdog, KeptTimersStillInterruptEverySectionAndLeaveItAsleepOnceCleared) {
    const Interpreter interpreter(
        testPython(), [] {}, "kept.py");
    const Watchdog::KeepingTimers keeping;
    const auto shortOnes = [&] {
        for (int i = 0; i < 100; ++i) interpreter.runTask([] {}, 50ms, "Frame ran over 50 ms");
    };
    for (const auto gap : {0ms, 3ms, 20ms}) {
        shortOnes();
        std::this_thread::sleep_for(gap);
        testing::internal::CaptureStderr();
        interpreter.runTask(
            [] { Interpreter::execute("import time\nt = time.thread_time()\nwhile time.thread_time() < t + 2: pass"); },
            50ms, "Frame ran over 50 ms");
        LogQueue::flush();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(log, "ERROR watchdog [kept.py] Frame ran over 50 ms: interrupted.\n"))
            << gap.count() << " ms after the short ones\n"
            << log;
    }
    Watchdog::KeepingTimers::clear();
    std::this_thread::sleep_for(Watchdog::LINGER + 200ms);
    const std::optional<long> before = voluntarySwitches("tobrelund-watch");
    ASSERT_TRUE(before);
    shortOnes();
    Watchdog::KeepingTimers::clear();
    std::this_thread::sleep_for(100ms);  // a timer left set would have woken it after 5 ms
    EXPECT_EQ(voluntarySwitches("tobrelund-watch"), before);
}

// How cleanup ends a loader thread's import, which has no budget of its own.
TEST(Watchdog, ExpiringAThreadInterruptsItsSections) {
    const Python& python = testPython();
    testing::internal::CaptureStderr();
    std::atomic<bool> running{false};
    std::thread thread([&] {
        const Interpreter interpreter(
            python, [] {}, "endless");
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

// The ERROR line goes out once the interrupted code has the lock back: a slow
// reader of standard error holds up the watchdog, never the code it interrupted.
TEST(Watchdog, TheInterruptedCodeNeverWaitsForItsLine) {
    const Interpreter interpreter(
        testPython(), [] {}, "slowlog");
    LogQueue::flush();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    StderrRedirect redirect(ends[1]);
    // Some 300 kB queued ahead of the line, beyond what the pipe holds, read at 50 kB a second.
    for (int i = 0; i < 3000; ++i) LogQueue::line("%0100d", i);
    std::atomic<bool> slow{true};
    std::thread reader([&] {
        char taken[4096];
        for (ssize_t n = 1; n > 0;) {
            if (slow) std::this_thread::sleep_for(80ms);
            n = read(ends[0], taken, sizeof taken);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    interpreter.runTask([] { PyRef(PyRun_String("while True: pass", Py_file_input, PyEval_GetBuiltins(), nullptr)); },
                        50ms, "Import ran over 5 s");
    const auto took = std::chrono::steady_clock::now() - start;
    slow = false;
    LogQueue::flush();
    redirect.restore();
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_LT(took, 1s);
}

}  // namespace
