// SPDX-License-Identifier: GPL-2.0-or-later
// A program change among a block's events selects the program that the next note plays, at its frame.
#include <gtest/gtest.h>

#include <vector>

#include "engine/py/fixture.h"
#include "programs/catalogue.h"
#include "programs/module.h"
#include "synth.h"

namespace {

// Plays two notes through a real synth and tells from the pitch of the second which program it
// used. The fixture writes two modules that differ in index and tone period; play renders two
// blocks, with the case's events in the first, and crossings counts the cycles in the second. The
// modules directory must be in the configuration before play builds the module and the catalogue
// from it.
class ProgramChange : public testing::Test {
protected:
    ProgramChange() {
        _config.modulesDir = _dir.path();
        for (const auto& [name, index, period] : {std::tuple{"low", 0, 200}, std::tuple{"high", 1, 50}})
            _dir.write(std::string(name) + ".py", "from tobrelund import *\nprogram.index = " + std::to_string(index) +
                                                      "\ndef on():\n    A.toneflag = 1\n    A.level = 15\n"
                                                      "    A.toneperiod = " +
                                                      std::to_string(period) + "\n");
    }

    // Rising crossings of the mean over the block's frames from..to.
    static int crossings(const std::vector<float>& out, size_t from, size_t to) {
        // The signal need not be centred on zero, so crossings are counted against its own mean.
        float mean = 0;
        for (size_t i = from; i < to; ++i) mean += out[i] / float(to - from);
        int n = 0;
        // Strict on one side only, so a sample exactly on the mean counts once.
        for (size_t i = from + 1; i < to; ++i) n += out[i - 1] < mean && out[i] >= mean;
        return n;
    }

    // Two notes, each 2048 frames from a block's start, after the events given.
    std::vector<float> play(const std::vector<Event>& before) {
        // The capture ends only after the inner scope, so lines logged while the synth is torn
        // down are swallowed too.
        testing::internal::CaptureStderr();
        std::vector<float> out(4096);
        {
            const Module module(_config);
            const ProgramInfos infos(_config, module, testPython());
            Synth synth(_config, module, testPython(), infos, 44100);
            synth.connectPort(Synth::AUDIO_OUT, out.data());
            synth.start();
            std::vector<Event> first = before;
            // The cases' events lie at frames up to 10, so appending this note keeps the list in
            // frame order. It gets only the last 48 frames of its block and is not measured.
            first.push_back({2000, Event::NOTE_ON, 69, 100});
            synth.run(2048, first.data(), first.size());
            const Event second{0, Event::NOTE_ON, 69, 100};
            // Without moving the port, the second block would overwrite the first.
            synth.connectPort(Synth::AUDIO_OUT, out.data() + 2048);
            synth.run(2048, &second, 1);
        }
        testing::internal::GetCapturedStderr();
        return out;
    }

    TempDir _dir;
    Config _config;
};

// A period of 200 gives 2e6 / 3200 = 625 Hz, 50 gives 2500 Hz: 29 and 116 crossings in 2048 frames.
TEST_F(ProgramChange, SelectsTheProgramForTheNextNote) {
    // A count of 20 means the default program: 440 Hz * 2048 / 44100 = 20.4. It is also what plays
    // before a selection, although a module holds index 0, and what remains when the bank or
    // program asked for does not exist.
    struct Case {
        const char* what;
        std::vector<Event> events;
        int crossings;  // of the second note
    } const cases[] = {
        {"no change: the default program's A4", {}, 20},
        {"program 1", {{10, Event::PROGRAM_CHANGE, 1, Event::CHANNEL_BANK}}, 116},
        {"program 0 in bank 0 by name", {{10, Event::PROGRAM_CHANGE, 0, 0}}, 29},
        {"bank 1 does not exist: nothing changes",
         {{5, Event::CONTROLLER, 0, 1}, {10, Event::PROGRAM_CHANGE, 1, Event::CHANNEL_BANK}},
         20},
        {"bank select back to 0",
         {{5, Event::CONTROLLER, 0, 0},
          {6, Event::CONTROLLER, 32, 0},
          {10, Event::PROGRAM_CHANGE, 1, Event::CHANNEL_BANK}},
         116},
        {"no such program", {{10, Event::PROGRAM_CHANGE, 7, Event::CHANNEL_BANK}}, 20},
    };
    for (const auto& c : cases) {
        const std::vector<float> out = play(c.events);
        // A margin of 2 allows for cut cycles at the edges and still separates 20 from 29.
        EXPECT_NEAR(crossings(out, 2048, 4096), c.crossings, 2) << c.what;
    }
}

}  // namespace
