// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/paster.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "util/kernels.h"
#include "util/log.h"

TOBRELUND_LOGGER("output");

namespace {

constexpr sizex LANES = 8;  // floats per vector: one AVX register, two SSE ones
typedef float Lanes __attribute__((vector_size(LANES * sizeof(float))));

// The most steps summed before adding to the output; more on one frame (low
// host rates) are added in several sums.
constexpr sizex GROUP = 16;
// How many steps ahead the window fetches a row.
constexpr sizex PREFETCH = 8;

constexpr sizex ROW_LEAD = MinBLEPTable::ROW_LEAD;  // the zeros before each row
constexpr sizex ROW_STRIDE = MinBLEPTable::ROW_STRIDE;
// The window: whole vectors from a frame that is a multiple of LANES, enough
// for the longest phase starting on any of its first LANES frames.
constexpr sizex WINDOW = 10;
constexpr sizex WINDOW_FRAMES = WINDOW * LANES;
// A row read up to LANES - 1 floats early reads zeros before it, and ends within its own.
static_assert(ROW_LEAD >= LANES - 1 && WINDOW_FRAMES <= ROW_STRIDE);

inline Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Four steps' landings at a time: frames past the first step's, and phases.
typedef double Doubles __attribute__((vector_size(4 * sizeof(double))));
typedef int Ints __attribute__((vector_size(4 * sizeof(int))));

// The landings of four steps from their naive samples' distances d from the
// piece's first, whose landing base and frameBase give. In doubles, which
// hold the whole numbers involved exactly, so that it is vector arithmetic:
// each quotient is estimated by a product and set right by its remainder.
struct Lander {
    double pcmRate, naiveRate, twiceCount, base, frameBase;

    [[gnu::always_inline]] void land(Ints d, Ints& frames, Ints& phases) const {
        const Doubles one = Doubles{} + 1, zero = Doubles{};
        const Doubles n = zero + naiveRate, twiceN = n + n;
        // The frames past the first's: floor(w / naiveRate), r what remains.
        const Doubles w = __builtin_convertvector(d, Doubles) * pcmRate + base;
        Doubles k = __builtin_convertvector(__builtin_convertvector(w * (1 / naiveRate), Ints), Doubles);
        Doubles r = w - k * n;
        k = r < zero ? k - one : r >= n ? k + one : k;
        r = w - k * n;
        // The distance from the mark to the frame is rem / naiveRate; its
        // phase rem * count / naiveRate, halves rounded up.
        const Doubles v = (n - one - r) * twiceCount + n;
        Doubles phase = __builtin_convertvector(__builtin_convertvector(v * (1 / (2 * naiveRate)), Ints), Doubles);
        const Doubles s = v - phase * twiceN;
        phase = s < zero ? phase - one : s >= twiceN ? phase + one : phase;
        frames = __builtin_convertvector(k + frameBase, Ints);
        phases = __builtin_convertvector(phase, Ints);
    }
};

// The same landings eight at a time in 32-bit lanes, for distances up to
// NARROW_REACH: each quotient estimated in single precision, which is off by
// at most one that far, and set right by its remainder, exact in integers
// (wrapping products leave a small remainder exact).
typedef int Ints8 __attribute__((vector_size(8 * sizeof(int))));
typedef unsigned Unsigneds8 __attribute__((vector_size(8 * sizeof(unsigned))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
constexpr int NARROW_REACH = 1 << 20;

struct NarrowLander {
    unsigned pcmRate, naiveRate, twiceCount, base;
    float ratio, baseFrames, perTwiceNaive;
    int frameBase;

    [[gnu::always_inline]] void land(Ints8 d, Ints8& frames, Ints8& phases) const {
        const Ints8 n = Ints8{} + int(naiveRate), twiceN = n + n;
        // The frames past the first's: floor(w / naiveRate), r what remains.
        const auto w = Unsigneds8(d) * pcmRate + base;
        Ints8 k = __builtin_convertvector(__builtin_convertvector(d, Floats8) * ratio + baseFrames, Ints8);
        Ints8 r = Ints8(w - Unsigneds8(k) * naiveRate);
        Ints8 low = r < 0, high = r >= n;  // -1 where true
        k += low - high;
        r += (n & low) - (n & high);
        // The distance from the mark to the frame is rem / naiveRate; its
        // phase rem * count / naiveRate, halves rounded up.
        const Ints8 v = Ints8(Unsigneds8(n - 1 - r) * twiceCount) + n;
        Ints8 phase = __builtin_convertvector(__builtin_convertvector(v, Floats8) * perTwiceNaive, Ints8);
        const Ints8 s = Ints8(Unsigneds8(v) - Unsigneds8(phase) * (2 * naiveRate));
        low = s < 0;
        high = s >= twiceN;
        phases = phase + low - high;
        frames = k + frameBase;
    }
};

// Each step's host frame from the piece's (negative when late) and phase, a
// lander's vector of steps at a time (L: Lander or NarrowLander, V its ints).
// Inlined into the kernel that calls it, which it takes its instruction set from.
template <typename L, typename V>
[[gnu::always_inline]] inline void landAll(const L& lander, const int* __restrict__ at, sizex n,
                                           int* __restrict__ frames, int* __restrict__ phases) {
    constexpr sizex WIDTH = sizeof(V) / sizeof(int);
    sizex j = 0;
    for (; j + WIDTH <= n; j += WIDTH) {
        V d, f, p;
        std::memcpy(&d, at + j, sizeof d);
        lander.land(d, f, p);
        std::memcpy(frames + j, &f, sizeof f);
        std::memcpy(phases + j, &p, sizeof p);
    }
    if (j == n) return;
    V d{}, f, p;
    std::memcpy(&d, at + j, (n - j) * sizeof(int));
    lander.land(d, f, p);
    std::memcpy(frames + j, &f, (n - j) * sizeof(int));
    std::memcpy(phases + j, &p, (n - j) * sizeof(int));
}

// Stores the DC of the frames from dcPtr on: each frame's is the level before
// the first step whose tail covers it, a whole vector at a time; frames a
// store reaches past the step's tail take the next steps' DC over it, and the
// last level after the last step. (+ 0: never -0.)
[[gnu::always_inline]] inline float* storeDc(float* dcPtr, float* stepEnd, float dc) {
    store(dcPtr, Lanes{} + (dc + 0.0f));
    if (stepEnd > dcPtr + LANES) [[unlikely]]
        std::fill(dcPtr + LANES, stepEnd, dc + 0.0f);
    return dcPtr < stepEnd ? stepEnd : dcPtr;
}

// Adds to window[FROM] on the sums of the taps of the n steps of one frame, half
// the window's vectors from FROM on, rows read from shifted.
template <sizex FROM>
[[gnu::always_inline]] inline void addSums(Lanes* window, const float* __restrict__ amps,
                                           const int* __restrict__ phases, sizex n, const float* shifted) {
    Lanes sum[WINDOW / 2] = {};
    for (sizex i = 0; i < n; ++i) {
        const float height = amps[i];
        const float* const row = shifted + sizex(phases[i]) * ROW_STRIDE + FROM * LANES;
#pragma GCC unroll 16
        for (sizex b = 0; b < WINDOW / 2; ++b) sum[b] += height * load(row + b * LANES);
    }
#pragma GCC unroll 16
    for (sizex b = 0; b < WINDOW / 2; ++b) window[FROM + b] += sum[b];
}

// Adds to out the taps of the n steps of heights amps, on frames (ascending)
// with phases, into a window of WINDOW vectors held in registers from frame
// `from` (a multiple of LANES) on, which moves on a vector at a time: each
// output vector is read and written once. The steps of one frame are summed
// first, as the rounding of the output has it; one step alone is added as it
// is. Reads and writes up to WINDOW_FRAMES past the last step's frame.
[[gnu::always_inline]] inline void pasteWindow(float* __restrict__ out, const float* __restrict__ amps,
                                               const int* __restrict__ frames, const int* __restrict__ phases, sizex n,
                                               const float* __restrict__ rows) {
    if (!n) return;
    sizex from = sizex(frames[0]) & ~(LANES - 1);
    Lanes window[WINDOW];
#pragma GCC unroll 16
    for (sizex b = 0; b < WINDOW; ++b) window[b] = load(out + from + b * LANES);
    for (sizex j = 0; j < n;) {
        const auto frame = sizex(frames[j]);
        if (frame >= from + LANES) {
            if (frame >= from + WINDOW_FRAMES) {
#pragma GCC unroll 16
                for (sizex b = 0; b < WINDOW; ++b) store(out + from + b * LANES, window[b]);
                from = frame & ~(LANES - 1);
#pragma GCC unroll 16
                for (sizex b = 0; b < WINDOW; ++b) window[b] = load(out + from + b * LANES);
            } else {
                do {
                    store(out + from, window[0]);
#pragma GCC unroll 16
                    for (sizex b = 0; b + 1 < WINDOW; ++b) window[b] = window[b + 1];
                    from += LANES;
                    window[WINDOW - 1] = load(out + from + WINDOW_FRAMES - LANES);
                } while (frame >= from + LANES);
            }
        }
        // The rows come from L2 (the table is larger than L1): fetched some
        // steps ahead, so that a mispredicted branch does not wait for them.
        if (j + PREFETCH < n) {
            const char* const ahead = reinterpret_cast<const char*>(rows + sizex(phases[j + PREFETCH]) * ROW_STRIDE);
#pragma GCC unroll 8
            for (sizex line = 0; line < ROW_STRIDE * sizeof(float); line += 64) __builtin_prefetch(ahead + line);
        }
        // Read this much early, a row is its phase that many frames later.
        const float* const shifted = rows - (frame - from);
        if (j + 1 == n || frames[j + 1] != frames[j]) {
            const float height = amps[j];
            const float* const row = shifted + sizex(phases[j]) * ROW_STRIDE;
#pragma GCC unroll 16
            for (sizex b = 0; b < WINDOW; ++b) window[b] += height * load(row + b * LANES);
            ++j;
            continue;
        }
        if (j + 2 == n || frames[j + 2] != frames[j]) {
            // Two steps, the commonest group: their sum in one pass. It is the
            // general sum's (which starts from 0) but for the sign of a zero,
            // which adding it to the output undoes: no frame is ever -0.
            const float height = amps[j], height2 = amps[j + 1];
            const float* const row = shifted + sizex(phases[j]) * ROW_STRIDE;
            const float* const row2 = shifted + sizex(phases[j + 1]) * ROW_STRIDE;
#pragma GCC unroll 16
            for (sizex b = 0; b < WINDOW; ++b)
                window[b] += height * load(row + b * LANES) + height2 * load(row2 + b * LANES);
            j += 2;
            continue;
        }
        // Half the window at a time, so that the sums stay in registers beside it.
        const sizex end = std::min(n, j + GROUP);
        sizex k = j + 1;
        while (k < end && frames[k] == frames[j]) ++k;
        addSums<0>(window, amps + j, phases + j, k - j, shifted);
        addSums<WINDOW / 2>(window, amps + j, phases + j, k - j, shifted);
        j = k;
    }
#pragma GCC unroll 16
    for (sizex b = 0; b < WINDOW; ++b) store(out + from + b * LANES, window[b]);
}

}  // namespace

Paster::Paster(const MinBLEPs& minBLEPs)
    : _ratio(minBLEPs.ratio()),
      _pcmRate(minBLEPs.pcmRate()),
      _naiveRate(minBLEPs.naiveRate()),
      _count(std::int64_t(minBLEPs.minBLEPCount())),
      _minBLEPs(minBLEPs.table()),
      _tapStride((_minBLEPs.limit() + sizex(_count) - 1) / sizex(_count)),
      _lastLongPhase(_minBLEPs.limit() - 1 - (_tapStride - 1) * sizex(_count)),
      _rowStride(ROW_STRIDE),
      _rows(minBLEPs.rows()) {
    // The window's vectors end within SLACK of the shortest phase's end.
    if (WINDOW_FRAMES > (_tapStride - 1) + SLACK)
        throw std::logic_error("MinBLEP phases are too short for the paster's slack");
    if (_tapStride + LANES - 1 > WINDOW_FRAMES) throw std::logic_error("MinBLEP phases are too long for the paster");
    // The phase's numerator in an int.
    if (2 * _naiveRate * _count + _naiveRate > std::numeric_limits<int>::max())
        throw std::logic_error("Too many minBLEP phases for the paster");
}

Frames::cursor Paster::getNaiveCursor(Frames::cursor pcmCursor) const {
    // Later naive samples start their steps at pcmCursor or after: x * pcmRate > (pcmCursor - 1) * naiveRate.
    return (pcmCursor - 1) * Frames::cursor(_naiveRate) / Frames::cursor(_pcmRate) + 1;
}

Paster::Landing Paster::landingOf(Frames::cursor naiveCursor) const {
    const auto mark = std::int64_t(naiveCursor) * _pcmRate;  // in naiveRate-ths of a host frame
    Landing l;
    l.first = (mark + _naiveRate - 1) / _naiveRate;
    l.rem = l.first * _naiveRate - mark;
    l.q = l.rem * _count / _naiveRate;
    l.s = l.rem * _count % _naiveRate;
    return l;
}

void Paster::pastePrepare(Frames::cursor naiveCursor, Frames::cursor pcmRef, sizex& pcmRelX,
                          sizex& minBLEPIndex) const {
    const Landing landing = landingOf(naiveCursor);
    const auto pcmCursor = Frames::cursor(landing.first);
    // Phase _count is valid: it is phase 0 one host frame later, one entry shorter.
    minBLEPIndex = phaseOf(landing);
    if (pcmCursor < pcmRef) {
        // Only a caller's error can get here. The frames before pcmRef are
        // delivered, so the step is pasted from the block's first frame on,
        // with the part that falls at or after it: its tail ends where it would have.
        logRoundingError(naiveCursor, pcmRef, pcmCursor);
        const Frames::cursor late = Frames::cursor(minBLEPIndex) + (pcmRef - pcmCursor) * Frames::cursor(_count);
        minBLEPIndex = late < _minBLEPs.limit() ? sizex(late) : _minBLEPs.limit();
        pcmRelX = 0;
        return;
    }
    pcmRelX = sizex(pcmCursor - pcmRef);
}

sizex Paster::minBLEPSize(sizex minBLEPIndex) const {
    const auto count = sizex(_count);
    if (minBLEPIndex <= count) return _tapStride - (minBLEPIndex > _lastLongPhase);  // no division per step
    return (_minBLEPs.limit() - minBLEPIndex + count - 1) / count;
}

sizex Paster::pcmCountWithOverflow(Frames::cursor pcmRef, Frames::cursor naiveX) const {
    const auto mark = std::int64_t(naiveX) * _pcmRate;
    const std::int64_t first = (mark + _naiveRate - 1) / _naiveRate;
    if (first < std::int64_t(pcmRef)) [[unlikely]] {
        sizex pcmRelX, minBLEPIndex;
        pastePrepare(naiveX, pcmRef, pcmRelX, minBLEPIndex);
        return pcmRelX + minBLEPSize(minBLEPIndex);
    }
    // Once a piece: whether the phase, rem * count / naiveRate rounded half up, is past the
    // last long one, by a product rather than a second division.
    const std::int64_t rem = first * _naiveRate - mark;
    const bool shortPhase = 2 * rem * _count >= (2 * std::int64_t(_lastLongPhase) + 1) * _naiveRate;
    return sizex(first - std::int64_t(pcmRef)) + _tapStride - shortPhase;
}

// Table entries minBLEPIndex, + _count, ... from the block's first frame on.
void Paster::pasteLate(float* pcm, float amp, sizex minBLEPIndex) const {
    const auto count = sizex(_count);
    const float* const taps = _rows + minBLEPIndex % count * _rowStride + minBLEPIndex / count;
    kernels::addScaled(pcm, taps, amp, minBLEPSize(minBLEPIndex));
}

TOBRELUND_KERNEL void Paster::pasteSteps(const float* amps, const int* at, sizex stepCount, Frames::cursor naiveRef,
                                         Frames::cursor pcmRef, View<float> pcmBuf, sizex dcCursor, float dc,
                                         int* landings) const {
    float* const pcmBegin = pcmBuf.begin(0);
    float* const pcmEnd = pcmBuf.end(0);
    // Each step's host frame from pcmRef, then each one's phase.
    int* const frames = landings;
    int* const phases = frames + stepCount;

    // The landings, from the piece's first naive sample's. Frames far before
    // the piece (a caller's error) are clamped, still late. Most pieces of a
    // short block have no step: they skip the divisions.
    if (stepCount) {
        const Landing first = landingOf(naiveRef);
        constexpr double FAR = double(1 << 30);
        const double frameBase = std::clamp(double(first.first) - double(pcmRef), -FAR, FAR);
        if (at[stepCount - 1] <= NARROW_REACH) {
            const NarrowLander lander{unsigned(_pcmRate),
                                      unsigned(_naiveRate),
                                      unsigned(2 * _count),
                                      unsigned(_naiveRate - 1 - first.rem),
                                      float(double(_pcmRate) / double(_naiveRate)),
                                      float(double(_naiveRate - 1 - first.rem) / double(_naiveRate)),
                                      float(1 / (2 * double(_naiveRate))),
                                      int(frameBase)};
            landAll<NarrowLander, Ints8>(lander, at, stepCount, frames, phases);
        } else {
            const Lander lander{double(_pcmRate), double(_naiveRate), double(2 * _count),
                                double(_naiveRate - 1 - first.rem), frameBase};
            landAll<Lander, Ints>(lander, at, stepCount, frames, phases);
        }
    }
    // Steps that start before the piece can only be the first ones: pasted
    // from its first frame on, their phases moved on to it.
    sizex late = 0;
    while (late < stepCount && frames[late] < 0) {
        sizex pcmRelX, index;
        pastePrepare(naiveRef + Frames::cursor(at[late]), pcmRef, pcmRelX, index);
        frames[late] = 0;
        phases[late++] = int(index);
    }

    // The DC first, stored over the frames from dcCursor on, where only the
    // zero padding of the steps before reaches: the taps are added onto it.
    float* dcPtr = pcmBegin + dcCursor;
    for (sizex j = 0; j < late; ++j) {
        dcPtr = storeDc(dcPtr, pcmBegin + minBLEPSize(sizex(phases[j])), dc);
        dc += amps[j];
    }
    const sizex tapStride = _tapStride, lastLongPhase = _lastLongPhase;
    for (sizex j = late; j < stepCount; ++j) {
        const auto phase = sizex(phases[j]);
        float* const stepEnd = pcmBegin + sizex(frames[j]) + tapStride - (phase > lastLongPhase);
        // The last naive sample's tail, which pcmBuf ends with, ends last.
        assert(stepEnd <= pcmEnd);
        dcPtr = storeDc(dcPtr, stepEnd, dc);
        dc += amps[j];
    }
    // Through the slack too, which the window reads.
    if (dcPtr < pcmEnd + SLACK) std::fill(dcPtr, pcmEnd + SLACK, dc + 0.0f);

    for (sizex j = 0; j < late; ++j) pasteLate(pcmBegin, amps[j], sizex(phases[j]));
    pasteWindow(pcmBegin, amps + late, frames + late, phases + late, stepCount - late, _rows);
}

void Paster::logRoundingError(Frames::cursor naiveCursor, Frames::cursor pcmRef, Frames::cursor pcmCursor) const {
    TOBRELUND_INFO("ratio = %.20f", _ratio);
    TOBRELUND_INFO("naiveX = %lu", naiveCursor);
    TOBRELUND_INFO("pcmRef = %lu", pcmRef);
    TOBRELUND_INFO("pcmX = %lu", pcmCursor);
    TOBRELUND_ERROR("MinBLEP should have started in previous block!");
}
