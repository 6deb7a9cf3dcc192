// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// An inclusive range of integers.
template <typename T>
class Bounds {
public:
    // min must not exceed max, which goes unchecked: with 5 and 3, accept refuses every value and
    // clamp(4) gives 5.
    constexpr Bounds(T min, T max) : _min(min), _max(max) {}

    constexpr T clamp(T x) const { return x < _min ? _min : (x > _max ? _max : x); }
    constexpr bool accept(T x) const { return _min <= x && x <= _max; }
    constexpr T min() const { return _min; }
    constexpr T max() const { return _max; }

private:
    const T _min;
    const T _max;
};
