#include "util/kernels.h"

namespace kernels {

TOBRELUND_KERNEL void bipolarFixed(const int* __restrict__ bits, float amp, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * amp;
}

TOBRELUND_KERNEL void bipolarByLevel(const int* __restrict__ bits, const int* __restrict__ level5,
                                     const float* __restrict__ ampOf, float* __restrict__ out, sizex n) {
    for (sizex i = 0; i < n; ++i) out[i] = float(2 * bits[i] - 1) * ampOf[level5[i]];
}

namespace {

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
    // Steps are rare at most of the chip's rates: whole chunks without one cost
    // a vector subtraction and a test.
    constexpr sizex CHUNK = 16;
    sizex i = 1;
    for (; i + CHUNK <= n; i += CHUNK) {
        float d[CHUNK];
        for (sizex j = 0; j < CHUNK; ++j) d[j] = in[i + j] - in[i + j - 1];
        if (!anyNonZero<CHUNK>(d)) continue;
        for (sizex j = 0; j < CHUNK; ++j) listIfStep(d[j], i + j, amps, at, found);
    }
    for (; i < n; ++i) listIfStep(in[i] - in[i - 1], i, amps, at, found);
    return found;
}

}  // namespace kernels
