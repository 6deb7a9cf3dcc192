// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/dcblock.h"

#include <cmath>
#include <numbers>

namespace {

// The analog high-pass 1 / (1 + wc / s) through the bilinear transform, with
// the corner prewarped so that it lands at CORNER_HZ exactly and the gain is 1
// at half the host rate: y[n] = gain * (x[n] - x[n-1]) + pole * y[n-1].
double prewarped(int pcmRate) { return std::tan(std::numbers::pi * DCBlock::CORNER_HZ / pcmRate); }

// Below this the output is 0: a decay towards DC would otherwise sink into
// subnormal numbers, which are slow on most processors. Far below anything a
// float sample can tell from silence.
constexpr double FLUSH = 1e-30;

}  // namespace

DCBlock::DCBlock(bool on, int pcmRate)
    : _on(on), _gain(1 / (1 + prewarped(pcmRate))), _pole((1 - prewarped(pcmRate)) / (1 + prewarped(pcmRate))) {}

void DCBlock::reset() { _lastIn = _lastOut = 0; }

void DCBlock::process(float* samples, sizex size) {
    if (!_on) return;
    double lastIn = _lastIn, lastOut = _lastOut;
    for (sizex i = 0; i < size; ++i) {
        const double in = samples[i];
        double out = _gain * (in - lastIn) + _pole * lastOut;
        if (std::abs(out) < FLUSH) out = 0;
        samples[i] = float(out);
        lastIn = in;
        lastOut = out;
    }
    _lastIn = lastIn;
    _lastOut = lastOut;
}
