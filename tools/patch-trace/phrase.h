// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a host plays through one patch: notes on the one voice, the bend and
// modulation wheels as curves, the control ports, and how long to listen.

#include <utility>
#include <vector>

struct Phrase {
    struct Note {
        int note = 69;
        double start = 0;   // seconds
        double length = 1;  // seconds the key is held
        int velocity = 100;
    };
    // (seconds, value) points, linear between them, the first value before
    // the first point and the last after the last; empty: none sent.
    using Curve = std::vector<std::pair<double, double>>;

    std::vector<Note> notes;
    Curve bend;  // -1 to 1 of the channel's bend range
    Curve mod;   // 0 to 1
    float alpha = 0, beta = 0;
    double seconds = 1;  // the phrase ends here, unless frames says otherwise
    int frames = -1;     // when not negative, exactly this many program frames of the first note
    double rate = 0;     // frames per second; 0: the patch's program.rate
    unsigned long sampleRate = 44100;
};

// The curve's value at t.
double curveAt(const Phrase::Curve& curve, double t);
