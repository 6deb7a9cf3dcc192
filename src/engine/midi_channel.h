// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The MIDI a DAW sends besides notes, for the one voice: the sustain pedal,
// pitch bend with its range (registered parameter 0), the modulation wheel,
// pressure, and the channel mode messages it sends on stop and on panic (All
// Sound Off, All Notes Off, Reset All Controllers). It keeps the channel's
// controller state and hands the sounding note's values to its NoteContext,
// which programs read at their frames. Audio thread only; allocates nothing.

#include "util/cursor.h"
#include "event.h"

class NoteContext;
class Registers;

class MidiChannel {
public:
    // ±2 semitones until registered parameter 0 sets another range.
    static constexpr double DEFAULT_BEND_RANGE = 2;

    // Forgets every controller: the channel as at power-on.
    void reset(NoteContext& context);

    void noteOn(NoteContext& context, Frames::cursor x, int note, int velocity);
    void noteOff(NoteContext& context, Frames::cursor x, int note);
    // Controllers, bend and pressure; the other kinds are not the channel's.
    void apply(NoteContext& context, Registers& registers, Frames::cursor x, const Event& message);
    // The bank that controllers 0 and 32 selected, for a program change that names none.
    int bank() const { return _bankCoarse * 128 + _bankFine; }

private:
    void controller(NoteContext& context, Registers& registers, Frames::cursor x, unsigned number, int value);
    void setBend(NoteContext& context, int value);
    void setSustain(NoteContext& context, Frames::cursor x, bool down);
    void resetControllers(NoteContext& context, Frames::cursor x);

    static constexpr unsigned NO_PARAMETER = 0x3fff;  // 127/127: no registered parameter selected

    bool _sustain = false;
    bool _offHeld = false;               // the sounding note's note-off came while the pedal was down
    unsigned _parameter = NO_PARAMETER;  // the registered parameter that data entry sets
    int _bendRangeSemitones = int(DEFAULT_BEND_RANGE);
    int _bendRangeCents = 0;
    int _bendValue = 0;   // -8192 to 8191
    int _modCoarse = 0;   // controller 1
    int _modFine = 0;     // controller 33
    int _bankCoarse = 0;  // controller 0
    int _bankFine = 0;    // controller 32
};
