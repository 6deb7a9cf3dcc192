// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/noise.h"

YM2149Noise::LFSR::LFSR() : _mask(0), _size(0) {
    static const int YM2149_POSITIVE_DEGREES[] = {17, 14};
    // Degree d sets bit d - 1, so 17 and 14 give 0x10000 + 0x2000 = 0x12000.
    for (int degree : YM2149_POSITIVE_DEGREES) _mask += 1 << (degree - 1);
    int x = INITIAL_X;
    // The test comes after the step because x starts out equal to INITIAL_X; the count ends at the
    // full period, 131071.
    do {
        step(_mask, x);
        ++_size;
    } while (x != INITIAL_X);
}

YM2149Noise::YM2149Noise() : YM2149Noise(LFSR()) {}

YM2149Noise::YM2149Noise(const LFSR& lfsr) : Shape("NOISE", lfsr._size, 0) {
    int x = INITIAL_X;
    // A second walk from the same start fills the table, now that its size is known.
    for (sizex i = 0; i < lfsr._size; ++i) _data.put(i, step(lfsr._mask, x));
}

const YM2149Noise YM2149_NOISE;

Noise::Noise(const Config& config, const Registers& registers) : Noise(config, registers, YM2149_NOISE) {}

Noise::Noise(const Config& config, const Registers& registers, const Shape& shape)
    : Osc(2 * config.atomSize, registers, "Noise", shape, registers.NP(), false) {}
