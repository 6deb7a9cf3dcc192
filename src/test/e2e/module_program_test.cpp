// SPDX-License-Identifier: GPL-2.0-or-later
// Module programs through the plug-in: what they play, program selection, the
// control ports, and hot reload while the host runs.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr size_t FRAME = 882;  // host frames per program frame at 50 frames per second

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The pitch of a fresh note, rendered for 0.1 s.
double notePitch(Synth& synth, unsigned char note) {
    const auto out = synth.render(4410, {noteOn(0, note)});
    synth.render(2000, {noteOff(0, note)});
    return crossingFrequency(out, 1000, 4410, int(RATE));
}

// Plays notes until one sounds at hz: the loader thread has published the program by then.
bool awaitPitch(Synth& synth, unsigned char note, double hz) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (std::abs(notePitch(synth, note) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ModuleProgram : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }

    ModulesHome home;
    std::string log;
};

TEST_F(ModuleProgram, PlaysItsFramesFromNoteOnToAfterTheRelease) {
    home.addModule("lead",
                   "program.index = 0\n"
                   "levels = Poly('15 7>8')\n"
                   "def on():\n"
                   "    A.toneflag = 1\n"
                   "    A.toneperiod = note.toneperiod()\n"
                   "    A.level = levels[note.onframe]\n"
                   "def off():\n"
                   "    A.level = 0\n");
    home.addModule("env",
                   "program.index = 1\n"
                   "def on():\n"
                   "    if note.onframe == 0:\n"
                   "        chip.envshape = asc_saw\n"
                   "    A.levelmode = 1\n"
                   "    chip.envperiod = note.envperiod()\n");
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    std::vector<float> out, swings;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        out = synth.render(FRAME * 12, {noteOn(0, 69), noteOff(FRAME * 8 + 100, 69)});
        swings.clear();
        for (size_t k = 0; k < 11; ++k) swings.push_back(swing(out, FRAME * k + 60, FRAME * (k + 1) - 60));
        if (swings[3] < swings[0] * 0.8f) break;  // decaying: the module plays, not the default's steady square
        std::this_thread::sleep_for(20ms);
    }
    for (size_t k = 1; k < 8; ++k) EXPECT_LT(swings[k], swings[k - 1] * 0.9f) << k;  // one level step a frame
    EXPECT_NEAR(swings[8], swings[7], 1e-3);  // the sequence holds its last value
    EXPECT_LT(swings[10], 0.01f);             // off() silenced it at the first frame after the release
    EXPECT_NEAR(crossingFrequency(out, 0, FRAME * 8, int(RATE)), 2e6 / (16 * 284),
                0.5);  // the next periods are 1.5 Hz away

    // The loader loads from the highest index down, so program 1 is there too.
    synth.dssi()->select_program(synth.handle(), 0, 1);
    // 220 Hz is an envelope period of 35.5, so the saw repeats at 250000 / (32 * 36) Hz.
    EXPECT_NEAR(notePitch(synth, 57), 250000. / (32 * 36), 0.1);
}

TEST_F(ModuleProgram, TheControlPortsReachThePatch) {
    home.addModule("knob",
                   "program.index = 0\n"
                   "def on():\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 15\n"
                   "    A.toneperiod = note.toneperiod() * (1 + note.alpha)\n");
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    synth.setControl(0, -0.5f);  // half the period: an octave up
    ASSERT_TRUE(awaitPitch(synth, 69, 2e6 / (16 * 142)));
    synth.setControl(0, 0.5f);
    EXPECT_NEAR(notePitch(synth, 69), 2e6 / (16 * 426), 0.5);
}

// Writes the module at version shift: it plays its note shifted by that many semitones.
void writeShifted(const ModulesHome& home, const char* shift) {
    home.addModule("hot", std::string("program.index = 0\nSHIFT = ") + shift +
                              "\n"
                              "def on():\n"
                              "    A.toneflag = 1\n"
                              "    A.level = 15\n"
                              "    A.toneperiod = (note + SHIFT).toneperiod()\n");
}

TEST_F(ModuleProgram, EditsSoundFromTheNextNoteOnAndBrokenEditsKeepThePreviousVersion) {
    const auto file = home.modules() / "hot.py";
    writeShifted(home, "+12");
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    ASSERT_TRUE(awaitPitch(synth, 69, 2e6 / (16 * 142)));

    // A note held across the republication keeps its version; the next one has the new.
    auto held = synth.render(4410, {noteOn(0, 69)});
    writeShifted(home, "+24");
    std::this_thread::sleep_for(2200ms);  // two passes at least
    held = synth.render(4410, {});
    EXPECT_NEAR(crossingFrequency(held, 1000, 4410, int(RATE)), 2e6 / (16 * 142), 0.5);
    EXPECT_NEAR(notePitch(synth, 69), 2e6 / (16 * 71), 1);  // that note-on let go of the last listener of +12

    home.write(file, "program.index = 0\ndef on(:\n");
    std::this_thread::sleep_for(2200ms);
    EXPECT_NEAR(notePitch(synth, 69), 2e6 / (16 * 71), 1);

    writeShifted(home, "-12");
    ASSERT_TRUE(awaitPitch(synth, 69, 2e6 / (16 * 568)));

    // The same size, saved within the same second as the loaded version.
    struct stat loaded;
    ASSERT_EQ(stat(file.c_str(), &loaded), 0);
    writeShifted(home, "-24");
    const timespec sameSecond[2] = {loaded.st_atim, {loaded.st_mtim.tv_sec, (loaded.st_mtim.tv_nsec + 1) % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), sameSecond, 0), 0);
    ASSERT_TRUE(awaitPitch(synth, 69, 2e6 / (16 * 1136)));

    std::filesystem::remove(file);
    std::this_thread::sleep_for(1200ms);
    EXPECT_NEAR(notePitch(synth, 69), 2e6 / (16 * 1136), 0.5);

    const std::string soFar = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(count(soFar, "ERROR program [hot] Failed to reload module, program will not change.\n"), 1u) << soFar;
    EXPECT_EQ(count(soFar, "SyntaxError"), 1u) << soFar;
    EXPECT_EQ(count(soFar, "DEBUG program New program ready.\n"), 4u) << soFar;
    // The first load of the slot says so; each later version is a reload, the broken one too.
    EXPECT_EQ(count(soFar, "INFO program Loading module: hot\n"), 1u) << soFar;
    EXPECT_EQ(count(soFar, "INFO program Reloading module: hot\n"), 4u) << soFar;
    EXPECT_EQ(count(soFar, "ERROR"), 1u) << soFar;  // no program ended off its loader thread
}

}  // namespace

namespace {

// Ending a sub-interpreter waits for the thread that first imported threading:
// here the audio thread, not the loader thread that ends it.
TEST_F(ModuleProgram, ThreadingImportedInAFrameDoesNotHangCleanup) {
    home.addModule("late",
                   "program.index = 0\n"
                   "def on():\n"
                   "    import threading\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 15\n"
                   "    A.toneperiod = (note + 12).toneperiod()\n");
    const PluginLibrary library;
    {
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        ASSERT_TRUE(awaitPitch(synth, 69, 2e6 / (16 * 142)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
    testing::internal::CaptureStderr();
}

}  // namespace
