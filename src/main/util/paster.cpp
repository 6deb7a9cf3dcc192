#include "paster.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/kernels.h"
#include "util/util.h"

TOBRELUND_LOGGER;

namespace {

// Exact ceiling, floor and rounding (halves away from zero) of non-negative
// positions, without a library call per step: the positions stay far below
// 2^52, where a double holds every integer and its fraction exactly.
DSSI::cursor ceilOf(double x) {
    const auto t = DSSI::cursor(x);
    return t + (double(t) < x);
}
DSSI::cursor floorOf(double x) { return DSSI::cursor(x); }
DSSI::cursor roundOf(double x) {
    const auto t = DSSI::cursor(x);
    return t + (x - double(t) >= 0.5);
}

}  // namespace

Paster::Paster(const MinBLEPs& minBLEPs) : Paster(minBLEPs.ratio(), minBLEPs.table(), minBLEPs.minBLEPCount()) {}

Paster::Paster(double ratio, View<float> minBLEPs, sizex minBLEPCount)
    : _ratio(ratio),
      _minBLEPs(minBLEPs),
      _minBLEPCount(minBLEPCount),
      _tapStride((minBLEPs.limit() + minBLEPCount - 1) / minBLEPCount),
      _lastLongPhase(minBLEPs.limit() - 1 - (_tapStride - 1) * minBLEPCount),
      _taps("_minBLEPTaps", minBLEPCount * _tapStride) {
    for (sizex phase = 0; phase < minBLEPCount; ++phase) {
        float* const taps = _taps.begin(phase * _tapStride);
        for (sizex k = phase, t = 0; k < minBLEPs.limit(); k += minBLEPCount) taps[t++] = minBLEPs.at(k);
    }
}

double Paster::getPcmMark(DSSI::cursor naiveCursor) const { return double(naiveCursor) * _ratio; }

DSSI::cursor Paster::getNaiveCursor(DSSI::cursor pcmCursor) const {
    // Later naive samples start their steps at pcmCursor or after.
    return floorOf(double(pcmCursor - 1) / _ratio) + 1;
}

void Paster::pastePrepare(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, sizex& pcmRelX, sizex& minBLEPIndex) const {
    const double pcmMark = getPcmMark(naiveCursor);
    const DSSI::cursor pcmCursor = ceilOf(pcmMark);
    const double distance = double(pcmCursor) - pcmMark;
    // Phase _minBLEPCount is valid: it is phase 0 one host frame later, one entry shorter.
    minBLEPIndex = sizex(roundOf(distance * double(_minBLEPCount)));
    if (pcmCursor < pcmRef) {
        // Only rounding can get here. The frames before pcmRef are delivered,
        // so the step is pasted from the block's first frame on, with the part
        // that falls at or after it: its tail ends where it would have.
        logRoundingError(naiveCursor, pcmRef, pcmCursor);
        const DSSI::cursor late = DSSI::cursor(minBLEPIndex) + (pcmRef - pcmCursor) * _minBLEPCount;
        minBLEPIndex = late < _minBLEPs.limit() ? sizex(late) : _minBLEPs.limit();
        pcmRelX = 0;
        return;
    }
    pcmRelX = sizex(pcmCursor - pcmRef);
}

sizex Paster::minBLEPSize(sizex minBLEPIndex) const {
    if (minBLEPIndex <= _minBLEPCount) return _tapStride - (minBLEPIndex > _lastLongPhase);  // no division per step
    return (_minBLEPs.limit() - minBLEPIndex + _minBLEPCount - 1) / _minBLEPCount;
}

sizex Paster::pcmCountWithOverflow(DSSI::cursor pcmRef, DSSI::cursor naiveX) const {
    sizex pcmRelX, minBLEPIndex;
    pastePrepare(naiveX, pcmRef, pcmRelX, minBLEPIndex);
    return pcmRelX + minBLEPSize(minBLEPIndex);
}

TOBRELUND_KERNEL void Paster::pasteMulti(View<float> derivative, DSSI::cursor naiveRef, DSSI::cursor pcmRef, View<float> pcmBuf,
                        sizex dcCursor, float dc) const {
    pcmBuf.zero(dcCursor, pcmBuf.limit());
    float* const pcmBegin = pcmBuf.begin(0);
    float* const pcmEnd = pcmBuf.end(0);
    // Every frame receives the DC once: the level before the first step whose tail still covers it.
    float* dcPtr = pcmBegin + dcCursor;
    const float* const taps = _taps.begin(0);
    const float* const amps = derivative.begin(0);
    const sizex count = derivative.limit();
    for (sizex i = kernels::firstNonZero(amps, 0, count); i < count; i = kernels::firstNonZero(amps, i + 1, count)) {
        const float amp = amps[i];
        sizex pcmRelX, minBLEPIndex;
        pastePrepare(naiveRef + i, pcmRef, pcmRelX, minBLEPIndex);
        float* pcmPtr = pcmBegin + pcmRelX;
        const sizex size = minBLEPSize(minBLEPIndex);
        assert(pcmPtr + minBLEPSize(minBLEPIndex) <= pcmEnd);
        // Table entries minBLEPIndex, + _minBLEPCount, ...: one phase's taps from some tap on, side by side.
        const float* const phaseTaps = minBLEPIndex < _minBLEPCount
                                           ? taps + minBLEPIndex * _tapStride
                                           : taps + minBLEPIndex % _minBLEPCount * _tapStride + minBLEPIndex / _minBLEPCount;
        kernels::addScaled(pcmPtr, phaseTaps, amp, size);
        pcmPtr += size;
        if (dcPtr < pcmPtr) {
            kernels::add(dcPtr, dc, sizex(pcmPtr - dcPtr));
            dcPtr = pcmPtr;
        }
        dc += amp;
    }
    if (dcPtr < pcmEnd) kernels::add(dcPtr, dc, sizex(pcmEnd - dcPtr));
}

void Paster::logRoundingError(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, DSSI::cursor pcmCursor) const {
    TOBRELUND_INFO("ratio = %.20f", _ratio);
    TOBRELUND_INFO("naiveX = %lu", naiveCursor);
    TOBRELUND_INFO("pcmRef = %lu", pcmRef);
    TOBRELUND_INFO("pcmX = %lu", pcmCursor);
    TOBRELUND_ERROR("MinBLEP should have started in previous block!");
}
