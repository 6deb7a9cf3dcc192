#pragma once
// Placing and adding minBLEPs. Naive sample x has its step instant at host
// position x * ratio (its pcm mark); its step starts at the first host frame
// at or after the mark, with the table phase given by the distance from the
// mark to that frame. A step's tail reaches up to 66 host frames past its
// first frame, beyond the end of the block that holds the naive sample, so
// the PCM node carries the unfinished frames into the next block.
// Pasting runs on the audio thread and allocates nothing; construction copies
// the table phase by phase (on the instantiating thread) so that the taps of
// one step lie side by side and are added in one vectorisable run.

#include "dssi/cursor.h"
#include "util/buf.h"
#include "util/minbleps.h"

class Paster {
public:
    explicit Paster(const MinBLEPs& minBLEPs);

    // The naive cursor to render up to so that host frames below pcmCursor
    // (at least 1) are complete.
    DSSI::cursor getNaiveCursor(DSSI::cursor pcmCursor) const;
    // Host frames from pcmRef up to the end of the step of naive sample naiveX.
    sizex pcmCountWithOverflow(DSSI::cursor pcmRef, DSSI::cursor naiveX) const;
    // Adds to pcmBuf (host frames from pcmRef on, the first dcCursor of them
    // carrying earlier contributions) the steps of derivative (naive
    // differences from naiveRef on) on top of the level dc, and the DC itself.
    void pasteMulti(View<float> derivative, DSSI::cursor naiveRef, DSSI::cursor pcmRef, View<float> pcmBuf,
                    sizex dcCursor, float dc) const;

private:
    Paster(double ratio, View<float> minBLEPs, sizex minBLEPCount);

    double getPcmMark(DSSI::cursor naiveCursor) const;
    void pastePrepare(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, sizex& pcmRelX, sizex& minBLEPIndex) const;
    sizex minBLEPSize(sizex minBLEPIndex) const;
    void logRoundingError(DSSI::cursor naiveCursor, DSSI::cursor pcmRef, DSSI::cursor pcmCursor) const;

    const double _ratio;
    const View<float> _minBLEPs;  // interleaved, as built; the lengths and limits come from it
    const sizex _minBLEPCount;
    const sizex _tapStride;      // the longest phase's length: phase p's taps start at p * _tapStride
    const sizex _lastLongPhase;  // phases up to this one have _tapStride taps, later ones one fewer
    Buffer<float> _taps;
};
