// SPDX-License-Identifier: GPL-2.0-or-later
// The host's allocator stays the host's: loading the plug-in, playing a Python
// patch, reloading it and unloading change none of malloc's process-wide
// settings and trim no heap. mallopt and malloc_trim are interposed in this
// executable and counted on every thread.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "plays_pitch.h"
#include "synth_fixture.h"

namespace {

std::atomic<int> SETTINGS{0};
std::atomic<int> TRIMS{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int mallopt(int, int) {
    ++SETTINGS;
    return 1;
}

extern "C" __attribute__((visibility("default"))) int malloc_trim(size_t) {
    ++TRIMS;
    return 0;
}

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;

void writeTone(const ModulesHome& home, int semitones) {
    home.addModule("tone",
                   "program.index = 0\n"
                   "def on():\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 13\n"
                   "    A.toneperiod = (note + " +
                       std::to_string(semitones) + ").toneperiod()\n");
}

TEST(HostAllocator, LoadingPlayingAndReloadingLeaveMallocAlone) {
    ModulesHome home;
    home.useModules();
    writeTone(home, 12);
    testing::internal::CaptureStderr();
    const int settings = SETTINGS, trims = TRIMS;
    for (int load = 0; load < 2; ++load) {
        const PluginLibrary library;
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        EXPECT_TRUE(playsA4At(synth, 2e6 / (16 * 142), int(RATE)));  // A5
        writeTone(home, 0);                                          // another size: a changed file
        EXPECT_TRUE(playsA4At(synth, 2e6 / (16 * 284), int(RATE)));  // A4, from the reloaded version
        writeTone(home, 12);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(SETTINGS - settings, 0);
    EXPECT_EQ(TRIMS - trims, 0);
}

}  // namespace
