#pragma once
// The output stage of the machines the chip was built into: the coupling
// capacitor's first-order high-pass on the host-rate output, which removes the
// DC that the chip's levels leave (a released note's constant level, level
// mode's offset). Coefficients come from the host rate at construction; process
// runs on the audio thread, in place, and allocates nothing. Switched off, it
// leaves every sample as it is.

#include "util/buf.h"

class DCBlock {
public:
    // 3 Hz: loses 0.04 dB at the lowest tone (30.5 Hz, where 0.1 dB would allow
    // up to 4.6 Hz), and a step's DC falls 80 dB within half a second (9.2 time
    // constants of 53 ms).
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
