// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/note_context.h"

#include "util/logqueue.h"

// Named as the chip's: its lines are of what the chip is asked to play.
const Log NoteContext::LOG TOBRELUND_LOGGER_PRIORITY("chip");

void NoteContext::noteOn(Frames::cursor cursor, int midiNote, int velocity) {
    TOBRELUND_RT_DEBUG("ON %lu %d %d", (unsigned long)cursor, midiNote, velocity);
    _midiNote = midiNote;
    _onOrMax = cursor;
    _offOrMax = Frames::CURSOR_MAX;
    _velocity = velocity;
    _programEventIndex = 0;
}

void NoteContext::noteOff(Frames::cursor cursor, int midiNote) {
    if (_onOrMax == Frames::CURSOR_MAX || midiNote != _midiNote) return;
    TOBRELUND_RT_DEBUG("OFF %lu %d", (unsigned long)cursor, midiNote);
    _offOrMax = cursor;
    _offEventIndex = _programEventIndex;
}
