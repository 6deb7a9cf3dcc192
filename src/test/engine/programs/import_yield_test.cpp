// SPDX-License-Identifier: GPL-2.0-or-later
// A module whose import runs for long on a loader thread, in Python code or
// asleep, lets the frames of the programs that play go on meanwhile.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "engine/py/fixture.h"
#include "py/gate.h"

namespace {

using namespace std::chrono_literals;

class Shape : public EnvShape {
public:
    void shapeChanged() override {}
};

struct SlowImport {
    const char* name;
    const char* body;
};
// Test listings name a case, not its bytes.
void PrintTo(const SlowImport& c, std::ostream* os) { *os << c.name; }

class ImportYield : public testing::TestWithParam<SlowImport> {};

TEST_P(ImportYield, FramesOfOtherProgramsRunWhileItLasts) {
    testPython();
    TempDir dir;
    Config config;
    config.modulesDir = dir.path();
    const Module module(config);
    dir.write("playing.py", "from tobrelund import *\nprogram.index = 0\ndef on():\n    A.level = note.onframe % 16\n");
    dir.write("slow.py", std::string("from tobrelund import *\nimport time\nprogram.index = 1\n") + GetParam().body +
                             "\ndef on(): pass\n");
    const ProgramInfoImpl playingInfo(0, dir / "playing.py", "playing"), slowInfo(1, dir / "slow.py", "slow");
    testing::internal::CaptureStderr();
    const auto playing = std::make_unique<ModuleProgram>(config, module, testPython(), playingInfo);
    ASSERT_TRUE(*playing);
    NoteContext context;
    Registers registers;
    Shape shape;
    std::atomic<bool> importing{true};
    std::thread loader([&] {
        ModuleProgram slow(config, module, testPython(), slowInfo);
        EXPECT_TRUE(slow);
        importing = false;
    });
    // As the audio thread does: a frame turned away waits for the next try.
    WaitingFrame waiting;
    int tries = 0, fired = 0;
    for (; importing; std::this_thread::sleep_for(5ms), ++tries) {
        if (playing->tryFire(tries, -1, context, registers, shape)) {
            ++fired;
            waiting.settle();
        } else {
            waiting.turnedAway();
        }
    }
    waiting.settle();
    loader.join();
    testing::internal::GetCapturedStderr();
    // A frame turned away gets in at the next try: while the module computes,
    // about every other try fires; were frames not let in, next to none would.
    EXPECT_GT(tries, 100);
    EXPECT_GT(fired, tries / 3) << fired << " of " << tries;
}

INSTANTIATE_TEST_SUITE_P(, ImportYield,
                         testing::Values(SlowImport{"Computing", "t = time.time()\nwhile time.time() - t < 1.5: pass"},
                                         SlowImport{"Asleep", "time.sleep(1.5)"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// One module imported on a thread of its own, as a loader does; its log is what the import printed.
class ImportStop : public testing::Test {
protected:
    // False when the import hangs: the test cannot go on then.
    bool load(const char* name, const std::string& body, bool carryOn) {
        testPython();
        _config.modulesDir = _dir.path();
        const Module module(_config);
        _dir.write(std::string(name) + ".py", "from tobrelund import *\nprogram.index = 0\n" + body);
        const ProgramInfoImpl info(0, _dir / (std::string(name) + ".py"), name);
        const std::atomic<bool> carryingOn{carryOn};
        testing::internal::CaptureStderr();
        auto loaded = std::async(std::launch::async,
                                 [&] { return bool(ModuleProgram(_config, module, testPython(), info, &carryingOn)); });
        if (loaded.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the import holds Python for good";
            std::_Exit(1);  // it still runs: nothing can end it
        }
        _log = testing::internal::GetCapturedStderr();
        return loaded.get();
    }

    TempDir _dir;
    Config _config;
    std::string _log;
};

// Cleanup stops an import at its module's next line, never inside the import machinery.
TEST_F(ImportStop, AnImportRunningLinesStopsAtTheNextOneOnceItMayNotCarryOn) {
    EXPECT_FALSE(load("busy", "while True:\n    n = 1\ndef on(): pass\n", false));
    EXPECT_TRUE(contains(_log, "ERROR watchdog [busy] Import still running at cleanup: interrupted.\n")) << _log;
    EXPECT_TRUE(contains(_log, "KeyboardInterrupt")) << _log;
    EXPECT_TRUE(contains(_log, "ERROR program [busy] Failed to reload module, program will not change.\n")) << _log;
}

// Every frame is turned away while an import holds the gate: one that never lets go is stopped, as at the scan.
TEST_F(ImportStop, AnImportThatHoldsPythonWithoutLettingFramesInIsInterruptedAfterFiveSeconds) {
    EXPECT_FALSE(load("hog", "import sys\nsys.settrace(None)\nsys.setprofile(None)\nwhile True: pass\n", true));
    EXPECT_TRUE(
        contains(_log, "ERROR watchdog [hog] Import held Python for 5 s without letting frames in: interrupted.\n"))
        << _log;
    EXPECT_TRUE(contains(_log, "ERROR program [hog] Failed to reload module, program will not change.\n")) << _log;
}

}  // namespace
