// SPDX-License-Identifier: GPL-2.0-or-later
// The instance through the plug-in boundary: pitch and level, block-size
// invariance, program frame timing, program selection and the lifecycle.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

float median(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct SynthTest : testing::TestWithParam<unsigned long> {
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
    PluginLibrary library;
};

TEST_P(SynthTest, NoteSoundsASquareAtItsPitchAndSettlesAfterRelease) {
    const unsigned long rate = GetParam();
    Synth synth(library, rate);
    ASSERT_TRUE(synth);
    const unsigned second = unsigned(rate);
    const auto out = synth.render(2 * second, {noteOn(100, 69), noteOff(second, 69)});

    EXPECT_NEAR(crossingFrequency(out, 1000, second - 100, int(rate)), 2e6 / (16 * 284), 0.02);
    std::vector<float> high, low;
    for (size_t i = 1000; i < second - 100; ++i) (out[i] > 0 ? high : low).push_back(out[i]);
    EXPECT_NEAR(median(high), 0.25, 0.005);
    EXPECT_NEAR(median(low), -0.25, 0.005);
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::abs(s));
    EXPECT_LT(peak, 0.25f + 0.5f * 0.23f);  // a full step's overshoot, nothing more

    // The tone stops at the first frame after the release; both sources off give the constant top level.
    for (size_t i = second + 2000; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-6f) << i;
}

INSTANTIATE_TEST_SUITE_P(HostRates, SynthTest, testing::Values(44100ul, 48000ul));

struct Session : testing::Test {
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
    PluginLibrary library;
};

TEST_F(Session, OutputDoesNotDependOnBlockSizes) {
    const std::vector<snd_seq_event_t> events = {noteOn(0, 60),    noteOff(3000, 60), noteOn(3001, 72),
                                                 noteOn(3001, 74), noteOff(9999, 74), noteOn(12345, 40)};
    const size_t frames = 20000;
    Synth reference(library, 44100);
    const auto expected = reference.render(frames, events, {4096});
    // One block of them all, and blocks past the buffers activate makes ready: rendered in pieces inside.
    for (const auto& sizes : std::vector<std::vector<unsigned>>{
             {1}, {7}, {64}, {256}, {1000}, {1, 7, 64, 256, 1000, 4096}, {20000}, {8192, 777}}) {
        Synth synth(library, 44100);
        const auto out = synth.render(frames, events, sizes);
        for (size_t i = 0; i < frames; ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-6f) << "frame " << i << ", first block " << sizes[0];
    }
}

// A block with more events than the room a front end keeps for them goes in
// parts, and sounds as the same events in small blocks do.
TEST_F(Session, ABlockOfMoreEventsThanTheRoomPlaysAsSmallBlocksDo) {
    std::vector<snd_seq_event_t> events;
    const size_t frames = 30000;
    for (unsigned i = 0; i < 9000; ++i) {
        const unsigned frame = unsigned(frames * i / 9000);
        const unsigned char pitch = (unsigned char)(40 + i / 3 % 30);
        events.push_back(i % 3 == 0   ? noteOn(frame, pitch)
                         : i % 3 == 1 ? controlEvent(SND_SEQ_EVENT_CONTROLLER, frame, 1, int(i % 128))
                                      : noteOff(frame, pitch));
    }
    events.push_back(noteOn(frames - 5000, 69));
    Synth one(library, 44100), small(library, 44100);
    const auto expected = small.render(frames, events, {256});
    const auto out = one.render(frames, events, {unsigned(frames)});
    for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(out[i], expected[i], 1e-6f) << "frame " << i;
    EXPECT_GT(swing(out, frames - 4000, frames), 0.4f);  // the last note sounds
}

// Only events that fill the whole room at one frame are dropped: counted, and
// reported once, by the next control call rather than from the audio thread.
TEST_F(Session, EventsBeyondTheRoomAtOneFrameAreDroppedAndReportedOnce) {
    Synth synth(library, 44100);
    std::vector<snd_seq_event_t> events{noteOn(0, 69)};
    for (int i = 0; i < 5000; ++i) events.push_back(controlEvent(SND_SEQ_EVENT_CONTROLLER, 100, 1, i % 128));
    events.push_back(noteOff(200, 69));
    std::vector<snd_seq_event_t> none;
    synth.run(4096, events);
    synth.run(4096, events);
    synth.run(4096, none);
    EXPECT_LT(swing(std::vector<float>(synth.output(), synth.output() + 4096), 0, 4096), 1e-6f);  // the note-off came
    const LADSPA_Descriptor* ladspa = library.ladspa();
    ladspa->deactivate(synth.handle());
    ladspa->activate(synth.handle());
    ladspa->deactivate(synth.handle());
    const std::string log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const std::string line = "WARN plugin 1808 MIDI event(s) dropped: more than 4096 came at one frame of a block.\n";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("dropped", at + line.size()), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped"), at + line.find("dropped")) << log;
}

// With rate 50 at 44100 Hz frame 7 falls at 6175, not 6174: k / rate is formed first.
// The release at 5293 takes effect at frame 7, where the tone is low, so the
// output first differs from the held note's there.
TEST_F(Session, ProgramFramesFallWhereDivisionThenMultiplicationPutsThem) {
    Synth held(library, 44100), released(library, 44100);
    const auto a = held.render(7000, {noteOn(0, 69)});
    const auto b = released.render(7000, {noteOn(0, 69), noteOff(5293, 69)});
    size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    EXPECT_EQ(first, 6175u);
}

// An event at or past the block's end is never reached; one in a block of no
// frames (a note-off there would otherwise hang its note) plays at the next
// block's first frame, where that block leaves the time.
TEST_F(Session, EventsBeyondTheBlockAreDroppedAndAnEmptyBlocksWaitForTheNext) {
    std::vector<snd_seq_event_t> none, atEnd = {noteOn(256, 69)}, atStart = {noteOn(0, 69)};
    Synth late(library, 44100), silent(library, 44100);
    late.run(256, atEnd);
    silent.run(256, none);
    EXPECT_EQ(late.render(1000, {}), silent.render(1000, {}));

    Synth empty(library, 44100), first(library, 44100);
    empty.run(0, atStart);
    empty.run(256, none);
    first.run(256, atStart);
    EXPECT_EQ(empty.render(1000, {}), first.render(1000, {}));
    EXPECT_NE(empty.render(1000, {}), silent.render(1000, {}));
}

TEST_F(Session, RunEqualsRunSynthWithoutEvents) {
    Synth a(library, 44100), b(library, 44100);
    a.render(500, {noteOn(10, 50)});
    b.render(500, {noteOn(10, 50)});
    std::vector<snd_seq_event_t> none;
    a.run(300, none);
    b.dssi()->LADSPA_Plugin->run(b.handle(), 300);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(a.output()[i], b.output()[i]);
}

TEST_F(Session, ActivateAfterDeactivateRestartsAtFrameZero) {
    Synth fresh(library, 44100), reused(library, 44100);
    reused.render(5000, {noteOn(10, 50)});
    reused.dssi()->LADSPA_Plugin->deactivate(reused.handle());
    reused.dssi()->LADSPA_Plugin->activate(reused.handle());
    // Registers persist across activation, but a note at frame 0 sets every one the default program uses.
    const std::vector<snd_seq_event_t> events = {noteOn(0, 50)};
    EXPECT_EQ(reused.render(3000, events), fresh.render(3000, events));
}

TEST_F(Session, ProgramQueriesWithAnEmptyCatalogue) {
    Synth synth(library, 44100);
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth.dssi()->get_program(synth.handle(), 0), nullptr);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    synth.dssi()->select_program(synth.handle(), 1, 0);
    Synth plain(library, 44100);
    EXPECT_EQ(synth.render(3000, {noteOn(0, 69)}), plain.render(3000, {noteOn(0, 69)}));
}

TEST_F(Session, BadHostCallsAreIgnored) {
    const LADSPA_Descriptor* ladspa = library.ladspa();
    {
        // Run before activate: silence, and back to the host.
        LADSPA_Handle raw = ladspa->instantiate(ladspa, 44100);
        ASSERT_NE(raw, nullptr);
        std::vector<float> out(64, 1.0f);
        ladspa->connect_port(raw, 0, out.data());
        ladspa->run(raw, 64);
        EXPECT_EQ(out, std::vector<float>(64, 0.0f));
        ladspa->cleanup(raw);
    }
    EXPECT_EQ(ladspa->instantiate(ladspa, 250000), nullptr);  // at the naive rate
    EXPECT_EQ(ladspa->instantiate(ladspa, 1000000), nullptr);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ladspa->instantiate(ladspa, 1), nullptr);  // a block would need billions of naive samples
    EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with(
        "ERROR plugin instantiate failed: Host rate 1 Hz is not between 1000 Hz and the naive rate 250000 Hz\n"));
    testing::internal::CaptureStderr();
    ladspa->cleanup(nullptr);
    Synth synth(library, 44100);
    float sink = 0;
    ladspa->connect_port(synth.handle(), 3, &sink);
    ladspa->connect_port(synth.handle(), 99, &sink);
    EXPECT_EQ(library.descriptor()->get_midi_controller_for_port(synth.handle(), 3), -1);
    synth.render(100, {});
}

// At the lowest rates a host block spans millions of naive samples.
TEST_F(Session, LowRatesPlayLongBlocksAtPitch) {
    for (unsigned rate : {8000u, 1000u}) {
        SCOPED_TRACE(rate);
        Synth synth(library, rate);
        ASSERT_TRUE(synth);
        const auto out = synth.render(100 * rate, {noteOn(0, 45)}, {50 * rate});
        EXPECT_NEAR(crossingFrequency(out, rate, out.size(), int(rate)), 2e6 / (16 * 1136), 0.01);  // A2
    }
}

TEST_F(Session, ManyInstancesLiveSideBySide) {
    std::vector<std::unique_ptr<Synth>> synths;
    for (int i = 0; i < 32; ++i) {
        synths.push_back(std::make_unique<Synth>(library, 44100));
        ASSERT_TRUE(*synths.back());
    }
    for (auto& synth : synths) synth->render(2048, {noteOn(0, static_cast<unsigned char>(40 + (&synth - &synths[0])))});
    synths.clear();
}

TEST_F(Session, CleanupDoesNotWaitOutTheLoadersPause) {
    auto synth = std::make_unique<Synth>(library, 44100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loader is now in its pause
    const auto before = std::chrono::steady_clock::now();
    synth.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

// Two module programs a fifth apart; a host control thread switches between
// them while notes play: every note plays one of the two whole, and the last
// selection holds for the next note.
struct ProgramSwitching : testing::Test {
    void SetUp() override {
        home.useModules();
        for (const auto& [index, shift] : {std::pair{0, 0}, std::pair{1, 7}})
            home.addModule("shift" + std::to_string(shift), "program.index = " + std::to_string(index) +
                                                                "\ndef on():\n    A.toneflag, A.level = 1, 15\n"
                                                                "    A.toneperiod = (note + " +
                                                                std::to_string(shift) + ").toneperiod()\n");
        testing::internal::CaptureStderr();
    }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
    ModulesHome home;
};

TEST_F(ProgramSwitching, SelectProgramFromAnotherThreadWhileRendering) {
    const PluginLibrary library;
    Synth synth(library, 44100);
    ASSERT_TRUE(synth);
    const double unison = 2e6 / (16 * 284), fifth = 2e6 / (16 * 190);  // A4 and E5 as the chip divides
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (unsigned long program = 0; !done; program ^= 1) synth.dssi()->select_program(synth.handle(), 0, program);
        synth.dssi()->select_program(synth.handle(), 0, 1);
    });
    for (int i = 0; i < 20; ++i) {
        const auto out = synth.render(4410, {noteOn(0, 69), noteOff(4000, 69)});
        const double hz = crossingFrequency(out, 500, 3900, 44100);
        EXPECT_TRUE(std::abs(hz - unison) < 0.5 || std::abs(hz - fifth) < 0.5) << "note " << i << ": " << hz << " Hz";
    }
    done = true;
    control.join();
    const auto out = synth.render(4410, {noteOn(0, 69)});
    EXPECT_NEAR(crossingFrequency(out, 500, 4410, 44100), fifth, 0.5);
}

}  // namespace
