// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Measurements on rendered output, beside those of host/wav_file.h.

#include <algorithm>
#include <vector>

// Peak-to-peak swing of a stretch.
inline float swing(const std::vector<float>& x, size_t from, size_t to) {
    const auto [lo, hi] = std::minmax_element(x.begin() + long(from), x.begin() + long(to));
    return *hi - *lo;
}
