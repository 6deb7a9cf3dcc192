#pragma once
// Measurements on rendered output.

#include <algorithm>
#include <vector>

// Frequency from the rising crossings of the stretch's mean, interpolated between samples.
inline double pitch(const std::vector<float>& x, size_t from, size_t to, double rate) {
    double mean = 0;
    for (size_t i = from; i < to; ++i) mean += x[i];
    mean /= double(to - from);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// Peak-to-peak swing of a stretch.
inline float swing(const std::vector<float>& x, size_t from, size_t to) {
    const auto [lo, hi] = std::minmax_element(x.begin() + long(from), x.begin() + long(to));
    return *hi - *lo;
}
