// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The output stage of the machines the chip was built into: the coupling
// capacitor's first-order high-pass on the host-rate output, which removes the
// DC that the chip's levels leave (a released note's constant level, level
// mode's offset). Coefficients come from the host rate at construction; reset
// comes with the instance's start, process on the audio thread, in place,
// allocating nothing. Switched off, it leaves every sample as it is.

#include "util/buf.h"

class DCBlock {
public:
    // 3 Hz: the lowest tone (30.5 Hz) loses 0.04 dB, where 0.1 dB would allow up
    // to 4.6 Hz; a lower corner would settle more slowly. A step's DC falls 80 dB
    // in 9.2 time constants of 53 ms, 0.49 s.
    static constexpr double CORNER_HZ = 3;

    DCBlock(bool on, int pcmRate);

    // Forgets the past input: the next sample is filtered as the first after silence.
    void reset();
    // Filters size samples in place; the state carries over, so any split of a
    // signal into blocks gives the same samples.
    void process(float* samples, sizex size);

private:
    const bool _on;
    const double _gain;
    const double _pole;
    double _lastIn = 0;
    double _lastOut = 0;
};
