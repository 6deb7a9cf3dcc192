#pragma once
// The whole-run loops of the audio path. Each is built twice, for the baseline
// instruction set and for AVX2, and the loader picks the one the processor
// runs best when the library loads. Both do the same operations in the same
// order (no fused multiply-add), so their results are bit-identical.
// Audio thread; no allocation. Ranges may be empty; pointers then go unread.

#include "util/buf.h"

namespace kernels {

// out[i] = (2 * bits[i] - 1) * amp: a 0/1 signal at a fixed amplitude.
void bipolarFixed(const int* bits, float amp, float* out, sizex n);
// out[i] = (2 * bits[i] - 1) * ampOf[level5[i]]: at the envelope's amplitudes.
void bipolarByLevel(const int* bits, const int* level5, const float* ampOf, float* out, sizex n);
// out[i] = in[i] - in[i - 1], with before standing for in[-1].
void differences(const float* in, float before, float* out, sizex n);
// The index of the first of p[from] to p[n - 1] that does not compare equal to
// 0 (a NaN does not), or n when there is none.
sizex firstNonZero(const float* p, sizex from, sizex n);
// dst[i] += amp * src[i]; the ranges do not overlap.
void addScaled(float* dst, const float* src, float amp, sizex n);
// p[i] = value.
void fill(int* p, int value, sizex n);
// p[i] += value.
void add(float* p, float value, sizex n);

}  // namespace kernels
