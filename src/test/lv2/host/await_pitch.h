// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Plays a note on an LV2 instance until it sounds at hz: the loader thread has published the program by then.

#include <chrono>
#include <cmath>
#include <thread>

#include "../../host/wav_file.h"
#include "lilv_host.h"

inline bool awaitPitch(Lv2Synth& synth, unsigned char note, double hz, int rate = 44100) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const auto out = synth.render(4410, {midiNoteOn(0, note)});
        synth.render(2000, {midiNoteOff(0, note)});
        if (std::abs(crossingFrequency(out, 1000, 4410, rate) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}
