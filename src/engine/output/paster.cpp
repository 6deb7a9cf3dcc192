#include "output/paster.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "util/kernels.h"
#include "util/util.h"

TOBRELUND_LOGGER("output");

namespace {

constexpr sizex LANES = 8;  // floats per vector row block: one AVX register, two SSE ones
typedef float Lanes __attribute__((vector_size(LANES * sizeof(float))));

// The most steps summed before adding to the output; more on one frame (low
// host rates) are added in several sums.
constexpr sizex GROUP = 16;

// The longest phase the table's rows hold, in whole vectors.
constexpr sizex ROW_BLOCKS = 9;
constexpr sizex ROW_STRIDE = ROW_BLOCKS * LANES;
static_assert(ROW_STRIDE == MinBLEPTable::ROW_STRIDE);

// Adds to out the sum of heights[k] times rows[k], the rows padded with zeros
// to ROW_STRIDE. Each row is added into as many accumulators as it has
// vectors, which stay in registers; the output is read and written once, in
// whole vectors, up to Paster::SLACK floats past the group's longest phase.
// Inlined into the kernel that calls it, which it takes its instruction set from.
[[gnu::always_inline]] inline void addGroup(float* __restrict__ out, const float* const* rows, const float* heights,
                                            sizex grouped) {
    Lanes sum[ROW_BLOCKS] = {};
    for (sizex k = 0; k < grouped; ++k) {
        const float height = heights[k];
        const float* const row = rows[k];
#pragma GCC unroll 16
        for (sizex b = 0; b < ROW_BLOCKS; ++b) {
            Lanes taps;
            std::memcpy(&taps, row + b * LANES, sizeof taps);
            sum[b] += height * taps;
        }
    }
    // Past a row's end its zero padding adds nothing (the output is never -0).
#pragma GCC unroll 16
    for (sizex b = 0; b < ROW_BLOCKS; ++b) {
        Lanes before;
        std::memcpy(&before, out + b * LANES, sizeof before);
        before += sum[b];
        std::memcpy(out + b * LANES, &before, sizeof before);
    }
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
    // d naive samples later, the mark is d * _pcmRate further on and rem * _count
    // falls by d * _pcmRate * _count, which is q * _naiveRate + s.
    for (std::int64_t d = 0; d <= NEAR; ++d) {
        const std::int64_t moved = d * _pcmRate, fall = moved * _count;
        const std::int64_t frames = moved / _naiveRate;
        _strides[std::size_t(d)] = {frames, moved % _naiveRate, frames * _count - fall / _naiveRate, fall % _naiveRate};
    }
    // A group's whole vectors end within SLACK of its shortest phase.
    if (ROW_STRIDE > (_tapStride - 1) + SLACK)
        throw std::logic_error("MinBLEP phases are too short for the paster's slack");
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

// The landing d naive samples later, without the divisions of landingOf:
// the whole frames and table phases that d samples move on by are the
// stride's, and what remains borrows at most once each from rem and s.
void Paster::advance(Landing& l, const Stride& d) const {
    l.rem -= d.rem;
    l.s -= d.s;
    const bool borrow = l.s < 0;
    l.s += borrow ? _naiveRate : 0;
    const bool later = l.rem < 0;
    l.rem += later ? _naiveRate : 0;
    l.q += d.q + (later ? _count : 0) - borrow;
    l.first += d.frames + later;
}

void Paster::pastePrepare(Frames::cursor naiveCursor, Frames::cursor pcmRef, sizex& pcmRelX, sizex& minBLEPIndex) const {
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
    sizex pcmRelX, minBLEPIndex;
    pastePrepare(naiveX, pcmRef, pcmRelX, minBLEPIndex);
    return pcmRelX + minBLEPSize(minBLEPIndex);
}

// Table entries minBLEPIndex, + _count, ... from the block's first frame on.
void Paster::pasteLate(float* pcm, float amp, sizex minBLEPIndex) const {
    const auto count = sizex(_count);
    const float* const taps = _rows + minBLEPIndex % count * _rowStride + minBLEPIndex / count;
    kernels::addScaled(pcm, taps, amp, minBLEPSize(minBLEPIndex));
}

TOBRELUND_KERNEL void Paster::pasteSteps(const float* amps, const int* at, sizex stepCount, Frames::cursor naiveRef,
                                         Frames::cursor pcmRef, View<float> pcmBuf, sizex dcCursor, float dc) const {
    pcmBuf.zero(dcCursor, pcmBuf.limit());
    float* const pcmBegin = pcmBuf.begin(0);
    float* const pcmEnd = pcmBuf.end(0);
    // Every frame from dcCursor on receives the DC once: the level before the
    // first step whose tail covers it. Until that step is pasted, nothing but
    // zero padding reaches the frame, so its DC is stored (+ 0: never -0), a
    // whole vector at a time; frames a store reaches past the step's tail
    // take the next steps' DC over it, and the last level after the last step.
    float* dcPtr = pcmBegin + dcCursor;

    // The steps that start on one frame, summed row block by row block and added once.
    const float* rows[GROUP];
    float heights[GROUP];
    sizex grouped = 0, groupFrame = 0, groupSize = 0;

    const float* const rowsBegin = _rows;
    Frames::cursor naiveX = stepCount ? naiveRef + Frames::cursor(at[0]) : 0;
    Landing landing = landingOf(naiveX);
    const Stride one = _strides[1];  // in registers, for steps on every naive sample
    for (sizex j = 0; j < stepCount; ++j) {
        const float amp = amps[j];
        const Frames::cursor x = naiveRef + Frames::cursor(at[j]);
        if (x == naiveX + 1) {
            advance(landing, one);
        } else if (x - naiveX <= Frames::cursor(NEAR)) {  // also the same sample: no change
            advance(landing, _strides[std::size_t(x - naiveX)]);
        } else {
            landing = landingOf(x);
        }
        naiveX = x;
        sizex end, lateIndex = 0;
        const bool late = Frames::cursor(landing.first) < pcmRef;
        if (late) [[unlikely]] {
            sizex pcmRelX;
            pastePrepare(x, pcmRef, pcmRelX, lateIndex);
            end = minBLEPSize(lateIndex);
        } else {
            const sizex phase = phaseOf(landing);
            const auto frame = sizex(Frames::cursor(landing.first) - pcmRef);
            if (grouped && (frame != groupFrame || grouped == GROUP)) {
                assert(pcmBegin + groupFrame + groupSize <= pcmEnd);
                addGroup(pcmBegin + groupFrame, rows, heights, grouped);
                grouped = 0;
                groupSize = 0;
            }
            const sizex size = minBLEPSize(phase);
            groupFrame = frame;
            rows[grouped] = rowsBegin + phase * _rowStride;
            heights[grouped++] = amp;
            if (groupSize < size) groupSize = size;
            end = frame + size;
        }
        // Mostly a frame or a few, up to a vector's worth: one store with no
        // loop to mispredict, within SLACK of the frames' end.
        float* const stepEnd = pcmBegin + end;
        assert(stepEnd <= pcmEnd);  // the last naive sample's tail, which pcmBuf ends with, ends last
        const Lanes level = Lanes{} + (dc + 0.0f);
        std::memcpy(dcPtr, &level, sizeof level);
        if (stepEnd > dcPtr + LANES) [[unlikely]]
            std::fill(dcPtr + LANES, stepEnd, dc + 0.0f);
        if (dcPtr < stepEnd) dcPtr = stepEnd;
        if (late) [[unlikely]]
            pasteLate(pcmBegin, amp, lateIndex);  // after the DC: that is stored, not added
        dc += amp;
    }
    if (grouped) addGroup(pcmBegin + groupFrame, rows, heights, grouped);
    if (dcPtr < pcmEnd) std::fill(dcPtr, pcmEnd, dc + 0.0f);
}

void Paster::logRoundingError(Frames::cursor naiveCursor, Frames::cursor pcmRef, Frames::cursor pcmCursor) const {
    TOBRELUND_INFO("ratio = %.20f", _ratio);
    TOBRELUND_INFO("naiveX = %lu", naiveCursor);
    TOBRELUND_INFO("pcmRef = %lu", pcmRef);
    TOBRELUND_INFO("pcmX = %lu", pcmCursor);
    TOBRELUND_ERROR("MinBLEP should have started in previous block!");
}
