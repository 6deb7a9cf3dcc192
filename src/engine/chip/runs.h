// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A block of a naive signal told by its changes: run k holds value(k) from
// position at(k) up to at(k + 1), the last run up to the block's end; the first
// run starts at 0. A block of n samples has at most n runs, so room for n
// entries always suffices; neighbouring runs may hold equal values. A held
// square costs one entry per step instead of one sample per naive sample.
// Audio thread only; the storage grows to the longest block and is reused.

#include <cassert>
#include <type_traits>

#include "util/buf.h"

template <typename T>
class Runs {
public:
    Runs(const char* atLabel, const char* valueLabel) : _at(atLabel, 0), _value(valueLabel, 0) {}
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // Empties the runs for a block of length samples, with room for them all.
    void begin(sizex length) {
        _at.setLimit(length);
        _value.setLimit(length);
        _length = length;
        _count = 0;
    }
    sizex length() const { return _length; }
    sizex count() const { return _count; }
    const int* ats() const { return _at.begin(0); }
    const T* values() const { return _value.begin(0); }
    T last() const { return _value.at(_count - 1); }

    // For writers that fill the entries in bulk, up to the room begin made.
    int* ats() { return _at.begin(0); }
    T* values() { return _value.begin(0); }
    void setCount(sizex count) {
        assert(count <= _length);
        _count = count;
    }
    void push(sizex at, T value) {
        _at.put(_count, int(at));
        _value.put(_count, value);
        ++_count;
    }

    // The samples the runs stand for, length of them.
    void expand(T* out) const {
        for (sizex k = 0; k < _count; ++k) {
            const sizex end = k + 1 < _count ? sizex(_at.at(k + 1)) : _length;
            for (sizex i = sizex(_at.at(k)); i < end; ++i) out[i] = _value.at(k);
        }
    }
    // The runs of length samples (at least 1) from in.
    void fromSamples(const T* in) {
        _count = 0;
        push(0, in[0]);
        for (sizex i = 1; i < _length; ++i)
            if (in[i] != in[i - 1]) push(i, in[i]);
    }

private:
    Buffer<int> _at;
    Buffer<T> _value;
    sizex _length = 0;
    sizex _count = 0;
};

// Writes into out (begun for the same length) the runs of f(a, b) at every
// position where a or b starts a run; a change of neither is no entry. Int
// values that f leaves equal make no entry either.
template <typename A, typename B, typename T, typename F>
void mergeRuns(const Runs<A>& a, const Runs<B>& b, Runs<T>& out, F f) {
    const sizex n = out.length();
    const int* const aAt = a.ats();
    const int* const bAt = b.ats();
    const A* const aValue = a.values();
    const B* const bValue = b.values();
    int* const at = out.ats();
    T* const value = out.values();
    const sizex aCount = a.count(), bCount = b.count();
    sizex i = 0, j = 0;
    T last = f(aValue[0], bValue[0]);
    at[0] = 0;
    value[0] = last;
    sizex count = 1;
    // The next run's start of each, n when there is none.
    sizex aNext = aCount > 1 ? sizex(aAt[1]) : n;
    sizex bNext = bCount > 1 ? sizex(bAt[1]) : n;
    for (;;) {
        const sizex x = aNext < bNext ? aNext : bNext;
        if (x >= n) break;
        if (aNext == x) {
            ++i;
            aNext = i + 1 < aCount ? sizex(aAt[i + 1]) : n;
        }
        if (bNext == x) {
            ++j;
            bNext = j + 1 < bCount ? sizex(bAt[j + 1]) : n;
        }
        const T v = f(aValue[i], bValue[j]);
        at[count] = int(x);
        value[count] = v;
        if constexpr (std::is_same_v<T, int>) count += v != last;
        else ++count;
        last = v;
    }
    out.setCount(count);
}
