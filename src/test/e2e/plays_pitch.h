// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whether an instance plays A4 at hz (a loader's new version, say) within a few seconds.

#include <chrono>
#include <cmath>
#include <thread>

#include "../host/wav_file.h"
#include "synth_fixture.h"

inline bool playsA4At(Synth& synth, double hz, int rate) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const auto out = synth.render(4410, {noteOn(0, 69)});
        synth.render(2000, {noteOff(0, 69)});
        if (std::abs(crossingFrequency(out, 1000, 4410, rate) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}
