// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The whole-run loops of the audio path. The functions declared here are built
// twice, for the baseline instruction set and for AVX2, and the loader picks
// the one the processor runs best when the library loads; the inline ones are
// meant for callers built the same way (TOBRELUND_KERNEL), which they inherit
// the instruction set from. Both builds do the same operations in the same
// order (no fused multiply-add), so their results are bit-identical.
// Audio thread; no allocation. Ranges may be empty; pointers then go unread.

#include <cstdint>
#include <cstring>

#include "util/buf.h"

#ifdef TOBRELUND_BASELINE_KERNELS_ONLY  // the resolvers run before a sanitizer's runtime is up
#define TOBRELUND_KERNEL
#else
#define TOBRELUND_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

namespace kernels {

// out[i] = (2 * bits[i] - 1) * amp: a 0/1 signal at a fixed amplitude.
void bipolarFixed(const int* bits, float amp, float* out, sizex n);
// out[i] = (2 * bits[i] - 1) * ampOf[level5[i]]: at the envelope's amplitudes.
void bipolarByLevel(const int* bits, const int* level5, const float* ampOf, float* out, sizex n);
// Lists the changes of a naive signal: of the differences in[i] - in[i - 1]
// (before standing for in[-1]), those that do not compare equal to 0 (a NaN
// does not), in order, their heights into amps and their indexes into at
// (each with room for n). Returns how many there are.
sizex listSteps(const float* in, float before, float* amps, int* at, sizex n);
// The same for a signal given as count runs (values[k] from position ats[k] on):
// the differences at the runs' starts, the only ones that can be non-zero.
sizex listRunSteps(const float* values, const int* ats, float before, float* amps, int* at, sizex count);

// Whether any of the CHUNK floats from p compares unequal to 0, on the bits:
// a float equals 0 exactly when all but its sign bit are clear; a NaN does not.
template <sizex CHUNK>
inline bool anyNonZero(const float* p) {
    std::uint32_t any = 0;
    for (sizex j = 0; j < CHUNK; ++j) {
        std::uint32_t bits;
        std::memcpy(&bits, p + j, sizeof bits);
        any |= bits;
    }
    return any & 0x7fffffffu;
}

// dst[i] += amp * src[i]; the ranges do not overlap.
inline void addScaled(float* __restrict__ dst, const float* __restrict__ src, float amp, sizex n) {
    for (sizex i = 0; i < n; ++i) dst[i] += amp * src[i];
}

// p[i] = value.
inline void fill(int* p, int value, sizex n) {
    for (sizex i = 0; i < n; ++i) p[i] = value;
}

}  // namespace kernels
