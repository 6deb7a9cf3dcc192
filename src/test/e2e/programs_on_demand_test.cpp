// SPDX-License-Identifier: GPL-2.0-or-later
// An instance imports a module only once its program is selected: none at
// instantiate, however many the library has; the selected one on its loader
// thread, never on the audio thread, which selects it and plays its first note
// at once (an offline host) without a lock or an allocation; and each
// instance's module state stays its own.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../host/wav_file.h"
#include "frame_budget.h"
#include "modules_home.h"
#include "plugin_fixture.h"
#include "support/allocation_counter.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int RATE = 44100;
constexpr int MODULES = 12;
constexpr unsigned long SELECTED = 5;
constexpr double A5 = 2e6 / (16 * 142), A6 = 2e6 / (16 * 71);  // the chip's nearest periods
constexpr unsigned long BLOCK = 256, BLOCKS = 17;

class ProgramsOnDemand : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        // Each records its import and the thread it ran on; plays its first note an octave up, later ones two.
        for (int k = 0; k < MODULES; ++k)
            home.addModule("m" + std::to_string(k),
                           "program.index = " + std::to_string(k) +
                               "\n"
                               "with open('" +
                               imports().string() +
                               "', 'a') as f:\n"
                               "    f.write(__name__ + ' ' + open('/proc/thread-self/comm').read().strip() + '\\n')\n"
                               "played = 0\n"
                               "def on():\n"
                               "    global played\n"
                               "    if note.onframe == 0: played += 1\n"
                               "    A.toneflag = 1\n"
                               "    A.level = 15\n"
                               "    A.toneperiod = (note + (12 if played == 1 else 24)).toneperiod()\n");
    }
    std::filesystem::path imports() const { return home.root() / "imports"; }
    std::vector<std::string> importLines() const {
        std::ifstream in(imports());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    ModulesHome home;
};

// The note's pitch, from a note-on at the first block's start.
double notePitch(Synth& synth) {
    const auto out = synth.render(4410, {noteOn(0, 69)});
    synth.render(2000, {noteOff(0, 69)});
    return crossingFrequency(out, 1000, 4410, RATE);
}

TEST_F(ProgramsOnDemand, AnInstanceImportsTheProgramItSelectsAndPlaysItsFirstNote) {
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    ASSERT_EQ(importLines().size(), std::size_t(MODULES));  // the scan's, for the catalogue
    Synth synth(library, RATE);
    ASSERT_TRUE(synth);
    EXPECT_EQ(importLines().size(), std::size_t(MODULES)) << "instantiate imported a module";
    // Warmed up with the default program: what follows is the selection's alone.
    notePitch(synth);

    // An offline host: the selection, then the note at once on the audio thread.
    std::vector<snd_seq_event_t> on{noteOn(0, 69)}, none;
    std::vector<float> out(BLOCK * BLOCKS);
    CallCounts counts;
    synth.dssi()->select_program(synth.handle(), 0, SELECTED);  // a control call: it logs a line
    {
#ifndef TOBRELUND_NO_INTERPOSE
        Armed armed;
#endif
        for (unsigned long b = 0; b < BLOCKS; ++b) {
            synth.run(BLOCK, b ? none : on);
            std::copy(synth.output(), synth.output() + BLOCK, out.begin() + long(b * BLOCK));
        }
#ifndef TOBRELUND_NO_INTERPOSE
        counts = armed.counts();
#endif
    }
    // Waiting for the import is a futex wait at most, bounded: no lock, no allocation, no import here.
    EXPECT_EQ(counts.allocations + counts.locks + counts.writes + counts.sleeps, 0u) << counts;
    EXPECT_NEAR(crossingFrequency(out, 1000, out.size(), RATE), A5, 0.5);
    synth.render(2000, {noteOff(0, 69)});
    const auto lines = importLines();
    ASSERT_EQ(lines.size(), std::size_t(MODULES + 1));
    EXPECT_EQ(lines.back(), "m5 tobrelund-load");
    // Its module state goes on: the second note two octaves up.
    EXPECT_NEAR(notePitch(synth), A6, 0.5);

    // Another instance imports the module for itself: its first note is its own first.
    Synth other(library, RATE);
    other.dssi()->select_program(other.handle(), 0, SELECTED);
    EXPECT_NEAR(notePitch(other), A5, 0.5);
    EXPECT_EQ(importLines().size(), std::size_t(MODULES + 2));
    // Selected again, a program plays on as loaded: no import.
    synth.dssi()->select_program(synth.handle(), 0, 0);
    synth.dssi()->select_program(synth.handle(), 0, SELECTED);
    EXPECT_NEAR(notePitch(synth), A6, 0.5);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(importLines().size(), std::size_t(MODULES + 3));  // program 0's, selected on the way
}

// A program selected and changed on disk before it was ever played loads the new version when selected.
TEST_F(ProgramsOnDemand, AProgramNotYetLoadedLoadsItsCurrentVersion) {
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth synth(library, RATE);
    ASSERT_TRUE(synth);
    home.addModule("m7",
                   "program.index = 7\n"
                   "def on():\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 15\n"
                   "    A.toneperiod = (note + 24).toneperiod()\n");
    synth.dssi()->select_program(synth.handle(), 0, 7);
    bool played = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !played && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
        played = std::abs(notePitch(synth) - A6) < 0.5;
    EXPECT_TRUE(played);
}

// A note whose program is still loading when the block's wait is over is held,
// at most 100 ms of host time (17 blocks here, each waiting twice the frame
// budget at most): it plays the program once loaded within that, the default
// program otherwise. The import takes three frame budgets, or until told.
TEST_F(ProgramsOnDemand, ANoteHeldForItsProgramPlaysItOnceLoadedOrTheDefaultAfterTheHold) {
    const auto mark = home.root() / "slow-import";
    const struct {
        double importSeconds;
        double hz;
    } cases[] = {{3 * std::chrono::duration<double>(FRAME_BUDGET).count(), A5}, {60, 2e6 / (16 * 284)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.importSeconds);
        home.addModule("slow",
                       "import os, time\nprogram.index = 20\nt = time.time()\n"
                       "while os.path.exists('" +
                           mark.string() + "') and time.time() - t < " + std::to_string(c.importSeconds) +
                           ": time.sleep(0.002)\n"
                           "def on():\n"
                           "    A.toneflag = 1\n"
                           "    A.level = 15\n"
                           "    A.toneperiod = (note + 12).toneperiod()\n");
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        home.write(mark, "");
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 20);
        const auto out = synth.render(3 * 4410, {noteOn(0, 69)});
        std::filesystem::remove(mark);  // the import ends
        EXPECT_NEAR(crossingFrequency(out, 2 * 4410, 3 * 4410, RATE), c.hz, 0.5);
    }
}

}  // namespace
