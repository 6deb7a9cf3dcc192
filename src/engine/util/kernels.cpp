// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/kernels.h"

#include <cstdint>
#include <cstring>

namespace kernels {

TOBRELUND_KERNEL void bipolarFixed(const int* __restrict__ bits, float amp, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * amp;
}

TOBRELUND_KERNEL void bipolarByLevel(const int* __restrict__ bits, const int* __restrict__ level5,
                                     const float* __restrict__ ampOf, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * ampOf[level5[i]];
}

namespace {

constexpr sizex LANES = 8;  // one AVX register, two SSE ones
typedef float Lanes __attribute__((vector_size(LANES * sizeof(float))));

// Appends the difference d at index i when it is a step, without a branch:
// when it is not, the next one overwrites it.
inline void listIfStep(float d, sizex i, float* amps, int* at, sizex& found) {
    amps[found] = d;
    at[found] = int(i);
    found += d != 0.0f;
}

}  // namespace

TOBRELUND_KERNEL sizex listSteps(const float* __restrict__ in, float before, float* __restrict__ amps,
                                 int* __restrict__ at, sizex n) {
    if (!n) return 0;
    sizex found = 0;
    listIfStep(in[0] - before, 0, amps, at, found);
    // Steps are rare at most of the chip's rates: a chunk without one costs
    // its vector subtractions and a test, and only the vectors with a step in
    // it are listed one by one. The chunk's differences go to its own place in
    // amps first, at or after where the listed ones end.
    constexpr sizex CHUNK = 4 * LANES;
    sizex i = 1;
    for (; i + CHUNK <= n; i += CHUNK) {
        for (sizex k = 0; k < CHUNK; k += LANES) {
            Lanes now, previous;
            std::memcpy(&now, in + i + k, sizeof now);
            std::memcpy(&previous, in + i + k - 1, sizeof previous);
            const Lanes d = now - previous;
            std::memcpy(amps + i + k, &d, sizeof d);
        }
        if (!anyNonZero<CHUNK>(amps + i)) continue;
        for (sizex k = i; k < i + CHUNK; k += LANES) {
            if (!anyNonZero<LANES>(amps + k)) continue;
            // From the input again: reading amps back would wait on the stores that list the steps.
            for (sizex j = k; j < k + LANES; ++j) listIfStep(in[j] - in[j - 1], j, amps, at, found);
        }
    }
    for (; i < n; ++i) listIfStep(in[i] - in[i - 1], i, amps, at, found);
    return found;
}

TOBRELUND_KERNEL sizex listRunSteps(const float* __restrict__ values, const int* __restrict__ ats, float before,
                                    float* __restrict__ amps, int* __restrict__ at, sizex count) {
    if (!count) return 0;
    // The first run mostly goes on with the level before. Neighbouring runs
    // rarely hold equal values: the other differences in vectors, after the
    // first one if it is a step, and the runs' starts as they are; only a
    // piece with an equal pair is listed again one by one.
    const float first = values[0] - before;
    amps[0] = first;
    const sizex from = first != 0.0f;
    sizex zeros = 0;
    for (sizex k = 1; k < count; ++k) {
        const float d = values[k] - values[k - 1];
        amps[from + k - 1] = d;
        zeros += d == 0.0f;
    }
    if (!zeros) {
        at[0] = ats[0];
        std::memcpy(at + from, ats + 1, (count - 1) * sizeof(int));
        return from + count - 1;
    }
    sizex found = 0;
    for (sizex k = 0; k < count; ++k) {
        listIfStep(values[k] - before, sizex(ats[k]), amps, at, found);
        before = values[k];
    }
    return found;
}

}  // namespace kernels
