#include "paster.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/util.h"

TOBRELUND_LOGGER;

namespace {

// Chunk of differences tested at once: a branch-free loop the compiler vectorises.
constexpr sizex SCAN_CHUNK = 16;

// The index of the first difference from i on that does not compare equal to
// 0 (a NaN counts as nonzero), or limit when there is none.
sizex nextNonZero(const float* derivative, sizex i, sizex limit) {
    for (; i + SCAN_CHUNK <= limit; i += SCAN_CHUNK) {
        // On the bits: a float compares equal to 0 exactly when all but its sign bit are clear.
        const float* const chunk = derivative + i;
        std::uint32_t any = 0;
        for (sizex j = 0; j < SCAN_CHUNK; ++j) {
            std::uint32_t bits;
            std::memcpy(&bits, chunk + j, sizeof bits);
            any |= bits;
        }
        if (any & 0x7fffffffu) break;
    }
    for (; i < limit; ++i) {
        if (derivative[i] != 0.0f) return i;
    }
    return limit;
}

}  // namespace

Paster::Paster(const MinBLEPs& minBLEPs) : Paster(minBLEPs.ratio(), minBLEPs.table(), minBLEPs.minBLEPCount()) {}

Paster::Paster(double ratio, View<float> minBLEPs, sizex minBLEPCount)
    : _ratio(ratio), _minBLEPs(minBLEPs), _minBLEPCount(minBLEPCount) {}

double Paster::getPcmMark(DSSI::cursor naiveCursor) const { return double(naiveCursor) * _ratio; }

DSSI::cursor Paster::getNaiveCursor(DSSI::cursor pcmCursor) const {
    // Later naive samples start their steps at pcmCursor or after.
    return DSSI::cursor(std::floor(double(pcmCursor - 1) / _ratio)) + 1;
}

void Paster::pastePrepare(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, sizex& pcmRelX, sizex& minBLEPIndex) const {
    const double pcmMark = getPcmMark(naiveCursor);
    const DSSI::cursor pcmCursor = DSSI::cursor(std::ceil(pcmMark));
    const double distance = double(pcmCursor) - pcmMark;
    // Phase _minBLEPCount is valid: it is phase 0 one host frame later, one entry shorter.
    minBLEPIndex = sizex(std::round(distance * double(_minBLEPCount)));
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
    return (_minBLEPs.limit() - minBLEPIndex + _minBLEPCount - 1) / _minBLEPCount;
}

sizex Paster::pcmCountWithOverflow(DSSI::cursor pcmRef, DSSI::cursor naiveX) const {
    sizex pcmRelX, minBLEPIndex;
    pastePrepare(naiveX, pcmRef, pcmRelX, minBLEPIndex);
    return pcmRelX + minBLEPSize(minBLEPIndex);
}

void Paster::pasteMulti(View<float> derivative, DSSI::cursor naiveRef, DSSI::cursor pcmRef, View<float> pcmBuf,
                        sizex dcCursor, float dc) const {
    pcmBuf.zero(dcCursor, pcmBuf.limit());
    float* const pcmBegin = pcmBuf.begin(0);
    float* const pcmEnd = pcmBuf.end(0);
    // Every frame receives the DC once: the level before the first step whose tail still covers it.
    float* dcPtr = pcmBegin + dcCursor;
    const float* const table = _minBLEPs.begin(0);
    const sizex tableLimit = _minBLEPs.limit();
    const float* const amps = derivative.begin(0);
    const sizex count = derivative.limit();
    for (sizex i = nextNonZero(amps, 0, count); i < count; i = nextNonZero(amps, i + 1, count)) {
        const float amp = amps[i];
        sizex pcmRelX, minBLEPIndex;
        pastePrepare(naiveRef + i, pcmRef, pcmRelX, minBLEPIndex);
        float* pcmPtr = pcmBegin + pcmRelX;
        assert(pcmPtr + minBLEPSize(minBLEPIndex) <= pcmEnd);
        for (sizex k = minBLEPIndex; k < tableLimit; k += _minBLEPCount) *pcmPtr++ += amp * table[k];
        while (dcPtr < pcmPtr) *dcPtr++ += dc;
        dc += amp;
    }
    while (dcPtr < pcmEnd) *dcPtr++ += dc;
}

void Paster::logRoundingError(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, DSSI::cursor pcmCursor) const {
    TOBRELUND_INFO("ratio = %.20f", _ratio);
    TOBRELUND_INFO("naiveX = %lu", naiveCursor);
    TOBRELUND_INFO("pcmRef = %lu", pcmRef);
    TOBRELUND_INFO("pcmX = %lu", pcmCursor);
    TOBRELUND_ERROR("MinBLEP should have started in previous block!");
}
