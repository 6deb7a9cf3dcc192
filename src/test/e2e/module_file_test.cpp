// SPDX-License-Identifier: GPL-2.0-or-later
// What the loader reads of an edited module file, through the plug-in: never a
// version that another user could have written, never a save caught half-way.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A patch that plays the tone period given, whatever the note.
std::string fixedPeriod(int period) {
    return "from tobrelund import *\nprogram.index = 0\n"
           "def on():\n    A.toneflag, A.level, A.toneperiod = 1, 15, " +
           std::to_string(period) + "\n";
}

double pitchOf(int period) { return 2e6 / (16.0 * period); }

double notePitch(Synth& synth) {
    const auto out = synth.render(4410, {noteOn(0, 60)});
    synth.render(2000, {noteOff(0, 60)});
    return crossingFrequency(out, 1000, 4410, int(RATE));
}

// Plays notes until one sounds at the period's pitch: the loader has published that version.
bool awaitPeriod(Synth& synth, int period, std::chrono::seconds within = 5s) {
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
        if (std::abs(notePitch(synth) - pitchOf(period)) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ModuleFileReload : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        home.write(file, fixedPeriod(100));
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }

    ModulesHome home;
    const std::filesystem::path file = home.modules() / "hot.py";
    std::string log;
};

TEST_F(ModuleFileReload, AVersionOthersCouldHaveWrittenIsNeverImported) {
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    ASSERT_TRUE(awaitPeriod(synth, 100));

    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    home.write(file, fixedPeriod(200));   // the same file: still world-writable
    std::this_thread::sleep_for(2200ms);  // two passes at least
    EXPECT_NEAR(notePitch(synth), pitchOf(100), 0.5);

    // Once no one else can write it, that version is read.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(awaitPeriod(synth, 200));
    const std::string soFar = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(count(soFar, "WARN program [hot] Skipping " + file.string() + ": it is world-writable.\n"), 1u) << soFar;
}

TEST_F(ModuleFileReload, ASaveCaughtHalfWayIsNotLoaded) {
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    ASSERT_TRUE(awaitPeriod(synth, 100));

    // An editor that writes its saves in two parts, 40 ms apart, every 80 ms
    // for 5 s: a loader pass reading the file unawares finds half a module about
    // one time in two.
    const std::string text = fixedPeriod(300);
    const size_t half = text.find("def on(") + 7;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        std::ofstream out(file.c_str());
        out << text.substr(0, half) << std::flush;
        std::this_thread::sleep_for(40ms);
        out << text.substr(half);
        out.close();
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_TRUE(awaitPeriod(synth, 300));
    const std::string soFar = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(count(soFar, "Failed to reload module"), 0u) << soFar;
}

}  // namespace
