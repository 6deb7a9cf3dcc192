/*
 * Holds the register limits and moves the note timing: noteOn and noteOff store cursors and frame
 * counts, and CURSOR_MAX in a cursor means that the event has not happened.
 */
#include "chip/state.h"

#include <cassert>
#include <cmath>

#include "util/logqueue.h"

const Log State::LOG TOBRELUND_LOGGER_PRIORITY("chip");
// Osc divides by a step size that is a multiple of its period, so 0 must stay out of range.
const Bounds<int> State::TP_BOUNDS{1, 4095};
const Bounds<int> State::NP_BOUNDS{1, 31};
const Bounds<int> State::EP_BOUNDS{1, 65535};
const Bounds<int> EnvShape::SHAPE_BOUNDS{0, 15};
const Bounds<int> State::LEVEL4_BOUNDS{0, 15};


const char* EnvShape::envShapeName() const {
    switch (playedShapeIndex()) {
        case 8: return "desc_saw";
        case 9: return "desc_hold";
        case 10: return "desc_tri";
        case 11: return "desc_flip";
        case 12: return "asc_saw";
        case 13: return "asc_hold";
        case 14: return "asc_tri";
        case 15: return "asc_flip";
    }
    // playedShapeIndex yields 8 to 15 for every clamped code, for example 15 for code 5, so the
    // switch has returned by now.
    const bool shapeIndexInBounds = false;
    assert(shapeIndexInBounds);
    return "";
}

State::State(const Config& config)
    : _config(config),
      _TP(TP_BOUNDS.min()),
      _NP(NP_BOUNDS.min()),
      _EP(EP_BOUNDS.min()),
      _level4(LEVEL4_BOUNDS.min()) {}

void State::noteOn(Frames::cursor cursor, int midiNote, int velocity) {
    TOBRELUND_RT_DEBUG("ON %lu %d %d", (unsigned long) cursor, midiNote, velocity);
    _midiNote = midiNote;
    _onOrMax = cursor;
    _offOrMax = Frames::CURSOR_MAX;
    _velocity = velocity;
    _programEventIndex = 0;
}

void State::noteOff(Frames::cursor cursor, int midiNote) {
    // With 64 sounding after 60, the release of 60 changes nothing.
    if (_onOrMax == Frames::CURSOR_MAX || midiNote != _midiNote) return;
    TOBRELUND_RT_DEBUG("OFF %lu %d", (unsigned long) cursor, midiNote);
    _offOrMax = cursor;
    // offFrameOrNeg counts from here: released at frame 12, frame 15 gives 3.
    _offEventIndex = _programEventIndex;
}

void State::soundOff() {
    reset();
    quiet();
}

void State::quiet() {
    setToneFlag(false);
    setNoiseFlag(false);
    setLevelMode(false);
    setLevel4(LEVEL4_BOUNDS.min());
}

