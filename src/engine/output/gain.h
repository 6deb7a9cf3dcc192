// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The output's gain, after the DC stage: the configured decibels as one factor.
// At 0 dB it leaves every sample untouched, bit for bit. Audio thread only.

#include <cmath>
#include <cstddef>

class Gain {
public:
    explicit Gain(double decibels) : _factor(float(std::pow(10.0, decibels / 20))), _unity(decibels == 0) {}

    void process(float* samples, std::size_t count) const {
        if (_unity) return;
        for (std::size_t i = 0; i < count; ++i) samples[i] *= _factor;
    }

private:
    const float _factor;
    const bool _unity;
};
