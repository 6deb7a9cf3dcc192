// SPDX-License-Identifier: GPL-2.0-or-later
// Patch code that never ends, at a frame, at the scan and on a loader thread:
// it is interrupted, said so, and the host carries on.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
#include "frame_budget.h"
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

// Blocks of 93 ms, each holding some 18 frames at 200 frames per second.
constexpr unsigned BIG_BLOCK = 4096;
const char* const FAST = "program.index = 0\nprogram.rate = 200\n";

// Renders blocks of BIG_BLOCK frames, the first with events; the slowest run_synth goes to worst.
std::vector<float> timedRender(Synth& synth, unsigned blocks, std::vector<snd_seq_event_t> events,
                               std::chrono::steady_clock::duration& worst) {
    std::vector<float> out;
    for (unsigned b = 0; b < blocks; ++b) {
        const auto start = std::chrono::steady_clock::now();
        synth.run(BIG_BLOCK, events);
        worst = std::max(worst, std::chrono::steady_clock::now() - start);
        out.insert(out.end(), synth.output(), synth.output() + BIG_BLOCK);
        events.clear();
    }
    return out;
}

double rms(const std::vector<float>& s, size_t begin) {
    double sum = 0;
    for (size_t i = begin; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(s.size() - begin));
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every frame but a note's first spins. The first interruption suspends the
// program: no block pays for another, later notes are silent, one line says so;
// the edited file plays.
TEST_F(Runaway, AnInterruptedFrameSuspendsItsProgramUntilTheFileChanges) {
    home.addModule("spin", std::string(FAST) + "def on():\n" + OCTAVE_UP_ON + "    while note.onframe >= 1: pass\n");
    std::vector<float> later, fixed;
    auto worst = std::chrono::steady_clock::duration::zero();
    {
        const PluginLibrary library;  // unloading writes out the audio thread's lines
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        for (int note = 0; note < 3; ++note) {
            later = timedRender(synth, 3, {noteOn(0, 69)}, worst);
            timedRender(synth, 1, {noteOff(0, 69)}, worst);
        }
        home.addModule("spin", std::string(FAST) + "def on():\n" + OCTAVE_UP_ON);
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            fixed = synth.render(4410, {noteOn(0, 69)});
            synth.render(2000, {noteOff(0, 69)});
            if (std::abs(crossingFrequency(fixed, 1000, 4410, int(RATE)) - OCTAVE_UP) < 0.5) break;
        }
    }
    EXPECT_LT(worst, 5 * FRAME_BUDGET);
    EXPECT_LT(rms(later, 0), 0.01);  // a playing note: about 0.17
    EXPECT_NEAR(crossingFrequency(fixed, 1000, 4410, int(RATE)), OCTAVE_UP, 0.5);
    finish();
    EXPECT_EQ(count(log,
                    "ERROR watchdog [spin] Frame ran over 20 ms: interrupted. The program is silent until its "
                    "file changes.\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "ERROR"), 1u) << log;
}

// A module object whose every missing name runs away: the synthesiser's own
// look-ups into it share the frame's one budget.
TEST_F(Runaway, LookupsIntoTheModuleShareTheFramesBudget) {
    home.addModule("lookups", std::string(FAST) +
                                  "import sys, types\n"
                                  "class Looping(types.ModuleType):\n"
                                  "    def __getattr__(self, name):\n"
                                  "        while name in ('note', 'chip', 'A'): pass\n"
                                  "        raise AttributeError(name)\n"
                                  "looping = Looping(__name__)\n"
                                  "looping.program = program\n"
                                  "looping.on = lambda: None\n"
                                  "sys.modules[__name__] = looping\n");
    auto worst = std::chrono::steady_clock::duration::zero();
    {
        const PluginLibrary library;
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        timedRender(synth, 3, {noteOn(0, 69)}, worst);
        timedRender(synth, 3, {noteOn(0, 70)}, worst);
    }
    EXPECT_LT(worst, 5 * FRAME_BUDGET);
    finish();
    EXPECT_EQ(count(log, "ERROR watchdog [lookups] Frame ran over 20 ms: interrupted."), 1u) << log;
}

// Frames of 15 ms each, within the watchdog's budget.
std::string slowFrames(const char* more) {
    return std::string("import time\nprogram.index = 0\n") + more +
           "def on():\n"
           "    t = time.monotonic()\n"
           "    while time.monotonic() < t + 0.015: pass\n";
}

// 15 ms frames fit the watchdog's budget but not a host block of 5.8 ms: said once, for the program.
TEST_F(Runaway, FramesLongerThanTheHostsBlockAreSaidSoOnce) {
    home.addModule("slow", slowFrames(""));
    {
        const PluginLibrary library;
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        for (int note = 0; note < 2; ++note) synth.render(RATE / 2, {noteOn(0, 69), noteOff(RATE / 2 - 100, 69)});
    }
    finish();
    EXPECT_EQ(count(log, "WARN program [slow] Frames take "), 1u) << log;
    EXPECT_TRUE(
        contains(log, " ms, longer than the host's block period of 5.8 ms: every block with a frame in it is late.\n"))
        << log;
}

// A block with more events than the front end's room is rendered in parts: the period a frame is measured
// against is still the host's whole block, not the part of one frame before the event that did not fit.
TEST_F(Runaway, FramesAreMeasuredAgainstTheWholeBlockWhenItsEventsComeInParts) {
    home.addModule("slow", slowFrames("program.rate = 1\n"));
    {
        const PluginLibrary library;
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        // The note and 4095 more events at frame 0 fill the front end's room: its first part ends at frame 1,
        // with the note's frame in it.
        std::vector<snd_seq_event_t> events{noteOn(0, 69)};
        events.resize(4096, controlEvent(SND_SEQ_EVENT_CONTROLLER, 0, 3, 0));
        events.push_back(controlEvent(SND_SEQ_EVENT_CONTROLLER, 1, 3, 0));
        for (int block = 0; block < 12; ++block) {
            std::vector<snd_seq_event_t> copy = events;
            synth.run(256, copy);
        }
    }
    finish();
    EXPECT_EQ(count(log, "WARN program [slow] Frames take "), 1u) << log;
    EXPECT_TRUE(
        contains(log, " ms, longer than the host's block period of 5.8 ms: every block with a frame in it is late.\n"))
        << log;
    EXPECT_FALSE(contains(log, "dropped")) << log;
}

// Loads fine at the scan, then spins on the loader thread: cleanup still returns.
TEST_F(Runaway, AnImportOnTheLoaderThreadIsInterruptedAtCleanup) {
    const auto mark = home.root() / "spin-now";
    home.addModule("stuck", "import os\nprogram.index = 0\nif os.path.exists(" + std::string("'") + mark.string() +
                                "'):\n    while True: pass\ndef on(): pass\n");
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);  // the scan, at the first descriptor call, before the mark
    home.write(mark, "");
    {
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);  // its loader imports the module, and spins
        std::this_thread::sleep_for(200ms);
    }
    finish();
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
    finish();
    EXPECT_TRUE(contains(log, "ERROR watchdog [forever] Import ran over 5 s: interrupted.\n")) << log;
    EXPECT_TRUE(contains(log, "ERROR program [forever] Failed to load module.\n")) << log;
}

}  // namespace
