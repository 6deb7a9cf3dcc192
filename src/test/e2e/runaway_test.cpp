// Patch code that never ends, at a frame, at the scan and on a loader thread:
// it is interrupted, said so, and the host carries on.
#include <chrono>
#include <iostream>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr double OCTAVE_UP = 2e6 / (16 * 142);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Runaway : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        if (!done) log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    const std::string& finish() {
        done = true;
        return log = testing::internal::GetCapturedStderr();
    }

    ModulesHome home;
    std::string log;
    bool done = false;
};

const char* const OCTAVE_UP_ON =
    "    A.toneflag = 1\n"
    "    A.level = 15\n"
    "    A.toneperiod = (note + 12).toneperiod()\n";

// The second frame of every note spins; the host's block returns and the next note plays.
TEST_F(Runaway, AFrameIsInterruptedAndTheNextNotePlays) {
    home.addModule("spin", std::string("program.index = 0\ndef on():\n") + OCTAVE_UP_ON +
                               "    while note.onframe == 1: pass\n");
    std::vector<float> out;
    {
        const PluginLibrary library;  // unloading writes out the audio thread's lines
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            out = synth.render(4410, {noteOn(0, 69)});  // five frames
            synth.render(2000, {noteOff(0, 69)});
            if (std::abs(crossingFrequency(out, 1000, 4410, int(RATE)) - OCTAVE_UP) < 0.5) break;
        }
    }
    EXPECT_NEAR(crossingFrequency(out, 1000, 4410, int(RATE)), OCTAVE_UP, 0.5);
    const std::string& log = finish();
    EXPECT_TRUE(contains(log, "ERROR watchdog [spin] Frame ran over 20 ms: interrupted.\n")) << log;
    EXPECT_TRUE(contains(log, "KeyboardInterrupt")) << log;
}

// Loads fine at the scan, then spins on the loader thread: cleanup still returns.
TEST_F(Runaway, AnImportOnTheLoaderThreadIsInterruptedAtCleanup) {
    const auto mark = home.root() / "spin-now";
    home.addModule("stuck", "import os\nprogram.index = 0\nif os.path.exists(" + std::string("'") + mark.string() +
                                "'):\n    while True: pass\ndef on(): pass\n");
    const PluginLibrary library;
    home.write(mark, "");
    { Synth synth(library, RATE); }
    const std::string& log = finish();
    EXPECT_TRUE(contains(log, "ERROR watchdog [stuck] Import still running at cleanup: interrupted.\n")) << log;
    EXPECT_TRUE(contains(log, "DEBUG program Loader thread has terminated.")) << log;
}

// Five seconds, the one long test here: the library loads with the other module.
TEST_F(Runaway, AnImportAtTheScanIsInterruptedAfterFiveSeconds) {
    home.addModule("forever", "program.index = 0\nwhile True: pass\n");
    home.addModule("fine", "program.index = 1\ndef on(): pass\n");
    {
        const PluginLibrary library;
        const DSSI_Descriptor* dssi = library.descriptor();
        ASSERT_NE(dssi, nullptr);
    }
    const std::string& log = finish();
    EXPECT_TRUE(contains(log, "ERROR watchdog [forever] Import ran over 5 s: interrupted.\n")) << log;
    EXPECT_TRUE(contains(log, "ERROR plugin [forever] Failed to load module.\n")) << log;
}

}  // namespace
