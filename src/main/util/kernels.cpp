#include "util/kernels.h"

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

}  // namespace kernels
