// SPDX-License-Identifier: GPL-2.0-or-later
// The MIDI a DAW sends besides notes, through the plug-in boundary: All Sound
// Off, All Notes Off and the mode messages, the sustain pedal, pitch bend with
// its range, Reset All Controllers, and the controllers a patch reads.
#include <cmath>
#include <iostream>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

constexpr unsigned long RATE = 44100;
constexpr unsigned FRAME = 882;  // host frames per program frame at 50 frames per second

snd_seq_event_t cc(unsigned frame, unsigned number, int value) {
    return controlEvent(SND_SEQ_EVENT_CONTROLLER, frame, number, value);
}
snd_seq_event_t bend(unsigned frame, int value) { return controlEvent(SND_SEQ_EVENT_PITCHBEND, frame, 0, value); }

double hzOfTP(int tp) { return 2e6 / (16 * tp); }

struct Midi : testing::Test {
    void SetUp() override {
        home.useModules();
        // Program 0 plays its tone period from the controllers; its off() would sound on.
        home.addModule("controllers",
                       "program.index = 0\n"
                       "def on():\n"
                       "    A.toneflag, A.level = 1, 15\n"
                       "    A.toneperiod = 100 + round(100 * note.mod) + round(50 * note.pressure) + note.key - 60\n"
                       "def off():\n"
                       "    A.toneflag, A.level = 1, 15\n");
        // Program 1 plays the bent pitch through the support module.
        home.addModule("bent",
                       "program.index = 1\ndef on():\n    A.toneflag, A.level = 1, 15\n"
                       "    A.toneperiod = note.toneperiod()\n");
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        const std::string log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    std::vector<float> play(long program, std::vector<snd_seq_event_t> events, size_t frames = 20000) {
        Synth synth(library(), RATE);
        if (program >= 0) synth.dssi()->select_program(synth.handle(), 0, (unsigned long)program);
        return synth.render(frames, std::move(events));
    }
    const PluginLibrary& library() {
        if (!_library) _library = std::make_unique<PluginLibrary>();
        return *_library;
    }
    ModulesHome home;
    std::unique_ptr<PluginLibrary> _library;
};

TEST_F(Midi, AllSoundOffStopsTheNoteAtOnceInTheQuietestState) {
    for (long program : {-1L, 0L}) {
        SCOPED_TRACE(program);
        const auto out = play(program, {noteOn(0, 69), cc(10000, 120, 0)});
        EXPECT_GT(swing(out, 5000, 10000), 0.4f);
        // No release frames, not even a patch's off(): the level-0 constant right after.
        EXPECT_LT(swing(out, 10100, out.size()), 1e-3f);
        EXPECT_LT(std::abs(out.back()), 0.01f);
    }
}

TEST_F(Midi, AllNotesOffAndTheModeMessagesReleaseAsANoteOffDoes) {
    for (unsigned number = 123; number <= 127; ++number) {
        SCOPED_TRACE(number);
        const auto out = play(-1, {noteOn(0, 69), cc(10000, number, 0)});
        EXPECT_GT(swing(out, 10000, 12 * FRAME), 0.4f);  // sounds until its next frame
        EXPECT_LT(swing(out, 12 * FRAME + 200, out.size()), 1e-6f);
        EXPECT_NEAR(out.back(), 0.25f, 1e-6f);  // the default program's release: both sources off
    }
    // A patch's off() runs after it, as after a note-off.
    const auto out = play(0, {noteOn(0, 69), cc(10000, 123, 0)});
    EXPECT_GT(swing(out, 15000, out.size()), 0.4f);
}

TEST_F(Midi, TheSustainPedalHoldsTheNoteOffUntilItIsReleased) {
    const auto out = play(-1, {noteOn(0, 69), cc(1000, 64, 127), noteOff(5000, 69), cc(20000, 64, 0)}, 30000);
    EXPECT_GT(swing(out, 15000, 20000), 0.4f);
    EXPECT_LT(swing(out, 23 * FRAME + 200, out.size()), 1e-6f);
    // A new note still replaces the held one.
    const auto two = play(-1, {noteOn(0, 69), cc(10, 64, 127), noteOff(100, 69), noteOn(5000, 81)}, 20000);
    EXPECT_NEAR(crossingFrequency(two, 10000, 20000, RATE), hzOfTP(142), 0.5);
}

TEST_F(Midi, PitchBendFollowsItsRangeAtEveryFrame) {
    const struct {
        const char* name;
        std::vector<snd_seq_event_t> before;
        int tp;  // A4 bent
    } CASES[] = {
        {"rest", {}, 284},
        {"up two semitones", {bend(0, 8191)}, 253},
        {"down two semitones", {bend(0, -8192)}, 319},
        {"range of an octave", {cc(0, 101, 0), cc(0, 100, 0), cc(0, 6, 12), bend(0, 8191)}, 142},
        {"range 0.5 by cents", {cc(0, 101, 0), cc(0, 100, 0), cc(0, 6, 0), cc(0, 38, 50), bend(0, -8192)}, 292},
        {"another parameter", {cc(0, 101, 0), cc(0, 100, 1), cc(0, 6, 12), bend(0, 8191)}, 253},
        {"parameter closed",
         {cc(0, 101, 0), cc(0, 100, 0), cc(0, 101, 127), cc(0, 100, 127), cc(0, 6, 12), bend(0, 8191)},
         253},
        // Data entry for a non-registered parameter leaves the range an octave.
        {"non-registered after",
         {cc(0, 101, 0), cc(0, 100, 0), cc(0, 6, 12), cc(0, 99, 0), cc(0, 98, 0), cc(0, 6, 5), cc(0, 38, 50),
          bend(0, 8191)},
         142},
        {"non-registered coarse only",
         {cc(0, 101, 0), cc(0, 100, 0), cc(0, 6, 12), cc(0, 99, 1), cc(0, 6, 5), bend(0, 8191)},
         142},
        {"reset", {bend(0, 8191), cc(0, 121, 0)}, 284},
    };
    for (long program : {-1L, 1L}) {
        for (const auto& c : CASES) {
            SCOPED_TRACE(std::string(c.name) + (program < 0 ? ", default program" : ", patch"));
            auto events = c.before;
            events.push_back(noteOn(1, 69));
            const auto out = play(program, events, 8820);
            EXPECT_NEAR(crossingFrequency(out, 2000, 8820, RATE), hzOfTP(c.tp), 0.5);
        }
    }
    // Bent while it sounds: the pitch moves at the next frame.
    const auto out = play(-1, {noteOn(0, 69), bend(5000, 8191)});
    EXPECT_NEAR(crossingFrequency(out, 1000, 5000, RATE), hzOfTP(284), 0.5);
    EXPECT_NEAR(crossingFrequency(out, 6 * FRAME + 100, out.size(), RATE), hzOfTP(253), 0.5);
}

TEST_F(Midi, APatchReadsModulationPressureAndTheKey) {
    const auto pressure = [](unsigned frame, int value) {
        return controlEvent(SND_SEQ_EVENT_CHANPRESS, frame, 0, value);
    };
    snd_seq_event_t keyPressure = noteEvent(SND_SEQ_EVENT_KEYPRESS, 0, 69, 64);
    snd_seq_event_t otherKey = noteEvent(SND_SEQ_EVENT_KEYPRESS, 0, 70, 127);
    const struct {
        const char* name;
        std::vector<snd_seq_event_t> after;  // at frame 0, after the note-on
        int tp;
    } CASES[] = {
        {"nothing", {}, 109},  // the key: 69 - 60
        {"modulation", {cc(0, 1, 127)}, 208},
        {"modulation, fine", {cc(0, 1, 127), cc(0, 33, 127)}, 209},
        {"channel pressure", {pressure(0, 127)}, 159},
        {"the note's own pressure", {keyPressure}, 134},
        {"another key's pressure", {otherKey}, 109},
        {"reset", {cc(0, 1, 127), pressure(0, 127), cc(0, 121, 0)}, 109},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<snd_seq_event_t> events{noteOn(0, 69)};
        events.insert(events.end(), c.after.begin(), c.after.end());
        const auto out = play(0, events, 8820);
        EXPECT_NEAR(crossingFrequency(out, 2000, 8820, RATE), hzOfTP(c.tp), 0.5);
    }
}

}  // namespace
