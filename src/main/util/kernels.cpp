#include "util/kernels.h"

#include <cstdint>
#include <cstring>

#ifdef TOBRELUND_BASELINE_KERNELS_ONLY
#define TOBRELUND_KERNEL
#else
#define TOBRELUND_KERNEL __attribute__((target_clones("avx2", "default")))
#endif

namespace kernels {

TOBRELUND_KERNEL void bipolarFixed(const int* __restrict__ bits, float amp, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * amp;
}

TOBRELUND_KERNEL void bipolarByLevel(const int* __restrict__ bits, const int* __restrict__ level5,
                                     const float* __restrict__ ampOf, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * ampOf[level5[i]];
}

TOBRELUND_KERNEL void differences(const float* __restrict__ in, float before, float* __restrict__ out, sizex n) {
    if (!n) return;
    out[0] = in[0] - before;
    for (sizex i = 1; i < n; ++i) out[i] = in[i] - in[i - 1];
}

namespace {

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

}  // namespace

TOBRELUND_KERNEL sizex firstNonZero(const float* p, sizex from, sizex n) {
    // Steps are rare at the chip's rates: skip wide chunks, then narrow ones.
    sizex i = from;
    while (i + 32 <= n && !anyNonZero<32>(p + i)) i += 32;
    while (i + 8 <= n && !anyNonZero<8>(p + i)) i += 8;
    for (; i < n; ++i) {
        if (p[i] != 0.0f) return i;
    }
    return n;
}

TOBRELUND_KERNEL void addScaled(float* __restrict__ dst, const float* __restrict__ src, float amp, sizex n) {
    for (sizex i = 0; i < n; ++i) dst[i] += amp * src[i];
}

TOBRELUND_KERNEL void fill(int* p, int value, sizex n) {
    for (sizex i = 0; i < n; ++i) p[i] = value;
}

TOBRELUND_KERNEL void add(float* p, float value, sizex n) {
    for (sizex i = 0; i < n; ++i) p[i] += value;
}

}  // namespace kernels
