// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The channel's noise generator: the output bits of a 17-bit maximal-length
// shift register, precomputed once at load into a table shared by every
// instance, each held for 2 x atom size x NP naive samples. A new NP takes
// effect when the next noise value begins.

#include "config/config.h"
#include "chip/osc.h"

class YM2149Noise : public Shape {
public:
    static const int INITIAL_X = 1;

    // The feedback mask and the length of the sequence it produces from INITIAL_X.
    class LFSR {
    public:
        LFSR();
        int _mask;
        sizex _size;
    };

    // One Galois step of x; returns the complement of the bit shifted out.
    static int step(int mask, int& x) {
        const int bit = x & 1;
        x >>= 1;
        if (bit) x ^= mask;
        return 1 - bit;
    }

    YM2149Noise();

private:
    explicit YM2149Noise(const LFSR& lfsr);
};

extern const YM2149Noise YM2149_NOISE;

class Noise : public Osc {
public:
    Noise(const Config& config, const Registers& registers);
    // A noise generator playing any shape.
    Noise(const Config& config, const Registers& registers, const Shape& shape);
};
