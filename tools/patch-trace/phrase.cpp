// SPDX-License-Identifier: GPL-2.0-or-later
#include "phrase.h"

#include <cstddef>

// Finds the first point later than t and interpolates from the one before it, so the points must
// be in order of time: (0, 0) and (2, 1) give 0.5 at t = 1.
double curveAt(const Phrase::Curve& curve, double t) {
    if (curve.empty()) return 0;
    if (t <= curve.front().first) return curve.front().second;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const auto& [t1, v1] = curve[i];
        if (t < t1) {
            const auto& [t0, v0] = curve[i - 1];
            return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
        }
    }
    return curve.back().second;
}
