// SPDX-License-Identifier: GPL-2.0-or-later
// A save through the workbench is what a playing LV2 instance plays at its
// next note: the API writes into the instance's modules folder, and the
// plug-in's usual reload picks the new version up.

#include <chrono>
#include <cmath>
#include <thread>

#include "host/wav_file.h"
#include "lv2/host/lilv_host.h"
#include "lv2/host/lv2_home.h"
#include "workbench_client.h"
#include "workbench_process.h"

namespace {

using namespace std::chrono_literals;

// Runs a workbench process and an LV2 host side by side over one modules folder. A patch is saved
// through the API before the synth exists, then a second save replaces it while the instance is
// running, and awaitPitch listens for the matching frequency after each. The two versions sound an
// octave apart, about 880 and 1760 Hz, so the old one cannot pass for the new.
constexpr unsigned long RATE = 44100;
constexpr double A5 = 2e6 / (16 * 142);
constexpr double A6 = 2e6 / (16 * 71);

// Polls for up to 5 s, because the reload takes its own time. Every try starts a fresh note, as a
// new version is heard from a note's start, and releases it before the next. The measurement
// leaves out the first 1000 of the 4410 samples.
bool awaitPitch(Lv2Synth& synth, double hz) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const auto out = synth.render(4410, {midiNoteOn(0, 69)});
        synth.render(2000, {midiNoteOff(0, 69)});
        if (std::abs(crossingFrequency(out, 1000, 4410, int(RATE)) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string up(int semitones) {
    return "from tobrelund import *\nprogram.index = 1\n"
           "def on():\n"
           "    A.toneflag = 1\n"
           "    A.level = 13\n"
           "    A.toneperiod = (note + " +
           std::to_string(semitones) +
           ").toneperiod()\n"
           "def off():\n"
           "    A.toneflag = 0\n";
}

TEST(WorkbenchLv2, ASaveIsPlayedByARunningInstanceAtItsNextNote) {
    testing::internal::CaptureStderr();
    Lv2Home home;
    home.useModules();
    std::filesystem::create_directories(home.modules());
    WorkbenchProcess wb(home.modules().string());
    ASSERT_GT(wb.port(), 0) << wb.line();
    httplib::Client c = wb.client();
    Json first;
    first["text"] = up(12);
    first["version"] = Json();
    const Answer saved = putJson(c, "/api/patch?file=lead.py", first);
    ASSERT_EQ(saved.status, 200) << saved.body.dump();
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.render(256, {midiProgram(0, 1)});
        EXPECT_TRUE(awaitPitch(synth, A5));
        Json second;
        second["text"] = up(24);
        // The version from the first answer marks this as an edit of the saved file; null would
        // claim that lead.py is new.
        second["version"] = saved.body["version"];
        ASSERT_EQ(putJson(c, "/api/patch?file=lead.py", second).status, 200);
        EXPECT_TRUE(awaitPitch(synth, A6));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    if (testing::Test::HasFailure()) std::cerr << log;
}

}  // namespace
