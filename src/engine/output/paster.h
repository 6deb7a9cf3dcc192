// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Placing and adding minBLEPs. Naive sample x has its step instant at host
// position x * pcmRate / naiveRate (its pcm mark); its step starts at the first
// host frame at or after the mark, with the table phase given by the distance
// from the mark to that frame, rounded to the nearest of the table's phases.
// Both come from exact integer arithmetic, done in doubles (exact for the
// whole numbers involved), each step's on its own. A step's tail reaches up to 66 host frames past its first frame,
// beyond the end of the block that holds the naive sample, so the PCM node
// carries the unfinished frames into the next block.
// Pasting runs on the audio thread and allocates nothing. It works in passes over a piece's steps: their landings
// (frame and phase) with no dependence from one step to the next, then the DC,
// then the taps, added into a window of whole vectors held in registers that
// moves on along the frames; the steps starting on one host frame are summed
// before they are added. It reads the table's rows, each led by zeros so that
// a row read early is its phase a few frames later. Every paster of the
// library reads the same rows.

#include <cstdint>

#include "util/cursor.h"
#include "util/buf.h"
#include "output/minbleps.h"

class Paster {
public:
    // How far past the end of its frames pasting may write: the storage of
    // the frames handed to pasteSteps must reach that far.
    static constexpr sizex SLACK = 16;

    // Reads the table of minBLEPs, which outlives it.
    explicit Paster(const MinBLEPs& minBLEPs);

    // The naive cursor to render up to so that host frames below pcmCursor
    // (at least 1) are complete.
    Frames::cursor getNaiveCursor(Frames::cursor pcmCursor) const;
    // Host frames from pcmRef up to the end of the step of naive sample naiveX.
    sizex pcmCountWithOverflow(Frames::cursor pcmRef, Frames::cursor naiveX) const;
    // Adds to pcmBuf (host frames from pcmRef on, the first dcCursor of them
    // carrying earlier contributions) the stepCount steps of heights amps[j]
    // at naive samples naiveRef + at[j] (ascending) on top of the level dc, and
    // the DC itself. pcmBuf's storage reaches SLACK floats past its limit;
    // landings is room for 2 * stepCount ints, which pasting works in.
    void pasteSteps(const float* amps, const int* at, sizex stepCount, Frames::cursor naiveRef, Frames::cursor pcmRef,
                    View<float> pcmBuf, sizex dcCursor, float dc, int* landings) const;

private:
    // Where a naive sample's step lands: host frame `first`, and the distance
    // first - mark as rem / naiveRate, with rem * minBLEPCount = q * naiveRate + s.
    struct Landing {
        std::int64_t first, rem, q, s;
    };
    Landing landingOf(Frames::cursor naiveCursor) const;
    sizex phaseOf(const Landing& landing) const { return sizex(landing.q + (2 * landing.s >= _naiveRate)); }

    void pastePrepare(Frames::cursor naiveCursor, Frames::cursor pcmRef, sizex& pcmRelX, sizex& minBLEPIndex) const;
    sizex minBLEPSize(sizex minBLEPIndex) const;
    void pasteLate(float* pcm, float amp, sizex minBLEPIndex) const;
    void logRoundingError(Frames::cursor naiveCursor, Frames::cursor pcmRef, Frames::cursor pcmCursor) const;

    const double _ratio;
    const std::int64_t _pcmRate, _naiveRate, _count;  // _count: the table's phases per host period
    const View<float> _minBLEPs;                      // interleaved, as built; the lengths and limits come from it
    const sizex _tapStride;                           // the longest phase's length
    const sizex _lastLongPhase;  // phases up to this one have _tapStride taps, later ones one fewer
    const sizex _rowStride;      // phase p's row starts at p * _rowStride, its taps ROW_LEAD floats later
    // The table's: phases 0 to _count, the last one being phase 0 a host frame later, one tap shorter.
    const float* const _rows;
};
