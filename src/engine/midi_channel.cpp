// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi_channel.h"

#include <algorithm>

#include "chip/registers.h"
#include "programs/note_context.h"

namespace {

enum Controller : unsigned {
    BANK_SELECT = 0,
    MODULATION = 1,
    DATA_ENTRY = 6,
    MODULATION_FINE = 33,
    BANK_SELECT_FINE = 32,
    DATA_ENTRY_FINE = 38,
    SUSTAIN = 64,
    NRPN_FINE = 98,
    NRPN_COARSE = 99,
    RPN_FINE = 100,
    RPN_COARSE = 101,
    ALL_SOUND_OFF = 120,
    RESET_ALL_CONTROLLERS = 121,
    ALL_NOTES_OFF = 123,
    LAST_MODE_MESSAGE = 127,  // omni off/on, mono, poly: each implies All Notes Off
};

constexpr unsigned BEND_RANGE_PARAMETER = 0;

// Out-of-range values are pinned to 0 to 127, so the seven-bit halves joined below cannot spill
// into each other.
int seven(int value) { return std::clamp(value, 0, 127); }

}  // namespace

// Assigning a fresh object also drops a held note-off, the bank and the bend range; the context
// then gets the matching neutral values.
void MidiChannel::reset(NoteContext& context) {
    *this = MidiChannel();
    context.setBend(0);
    context.setMod(0);
    context.setPressure(0);
}

void MidiChannel::noteOn(NoteContext& context, Frames::cursor x, int note, int velocity) {
    _offHeld = false;  // the new note replaces the one the pedal held
    context.noteOn(x, note, velocity);
}

void MidiChannel::noteOff(NoteContext& context, Frames::cursor x, int note) {
    if (_sustain) {
        // Only a note-off for the context's current note is remembered; one for another key leaves
        // an earlier held one standing.
        _offHeld = _offHeld || (context.onOrMax() != Frames::CURSOR_MAX && note == context.midiNote());
        return;
    }
    context.noteOff(x, note);
}

void MidiChannel::apply(NoteContext& context, Registers& registers, Frames::cursor x, const Event& message) {
    switch (message.kind) {
        case Event::CONTROLLER:
            controller(context, registers, x, unsigned(message.number), seven(message.value));
            break;
        case Event::PITCH_BEND:
            setBend(context, std::clamp(message.value, -8192, 8191));
            break;
        case Event::CHANNEL_PRESSURE:
            context.setPressure(seven(message.value) / 127.0);
            break;
        case Event::KEY_PRESSURE:
            if (context.onOrMax() != Frames::CURSOR_MAX && message.number == context.midiNote())
                context.setPressure(seven(message.value) / 127.0);
            break;
        default:
            break;
    }
}

void MidiChannel::controller(NoteContext& context, Registers& registers, Frames::cursor x, unsigned number, int value) {
    switch (number) {
        case BANK_SELECT:
            _bankCoarse = value;
            break;
        case BANK_SELECT_FINE:
            _bankFine = value;
            break;
        case MODULATION:
            _modCoarse = value;
            _modFine = 0;  // a coarse value starts a new fine one
            // Both halves at 127 give 127 * 128 + 127 = 16383, hence exactly 1.0; coarse 64 alone
            // gives 8192 / 16383, about 0.5.
            context.setMod((_modCoarse * 128 + _modFine) / 16383.0);
            break;
        case MODULATION_FINE:
            _modFine = value;
            context.setMod((_modCoarse * 128 + _modFine) / 16383.0);
            break;
        case RPN_COARSE:
            // Each half replaces its own seven bits, so the two may come in either order. From
            // NO_PARAMETER, coarse 0 gives 0x7f, and fine 0 must follow before data entry reaches
            // the bend range.
            _parameter = unsigned(value) << 7 | (_parameter & 0x7f);
            break;
        case RPN_FINE:
            _parameter = (_parameter & ~0x7fu) | unsigned(value);
            break;
        case NRPN_COARSE:
        case NRPN_FINE:
            // Data entry now means a non-registered parameter, none of ours.
            _parameter = NO_PARAMETER;
            break;
        case DATA_ENTRY:
            if (_parameter != BEND_RANGE_PARAMETER) break;
            _bendRangeSemitones = value;
            _bendRangeCents = 0;
            // The wheel's last position is applied again, so a bend already held follows the new
            // range at once.
            setBend(context, _bendValue);
            break;
        case DATA_ENTRY_FINE:
            if (_parameter != BEND_RANGE_PARAMETER) break;
            _bendRangeCents = std::min(value, 99);
            setBend(context, _bendValue);
            break;
        case SUSTAIN:
            setSustain(context, x, value >= 64);
            break;
        case ALL_SOUND_OFF:
            // Cleared with the note, or the next pedal release would send a note-off for a note
            // that is gone.
            _offHeld = false;
            context.reset();
            registers.quiet();
            break;
        case RESET_ALL_CONTROLLERS:
            resetControllers(context, x);
            break;
        default:
            // Controller 122 lies below this range and does nothing. The others go through
            // noteOff, so a pedal that is down defers the release.
            if (number >= ALL_NOTES_OFF && number <= LAST_MODE_MESSAGE && context.onOrMax() != Frames::CURSOR_MAX)
                noteOff(context, x, context.midiNote());
            break;
    }
}

void MidiChannel::setBend(NoteContext& context, int value) {
    _bendValue = value;
    const double range = _bendRangeSemitones + _bendRangeCents / 100.0;
    // With the default range of 2, a value of 4096 bends by 1 semitone and -8192 by the full -2.
    context.setBend(value / 8192.0 * range);
}

void MidiChannel::setSustain(NoteContext& context, Frames::cursor x, bool down) {
    _sustain = down;
    if (down || !_offHeld) return;
    _offHeld = false;
    // The context's note is still the one whose note-off was held, as noteOn clears the flag for a
    // new one.
    context.noteOff(x, context.midiNote());
}

// The bank and the bend range keep their values. Lifting the pedal delivers a held note-off at x.
void MidiChannel::resetControllers(NoteContext& context, Frames::cursor x) {
    setBend(context, 0);
    _modCoarse = _modFine = 0;
    context.setMod(0);
    context.setPressure(0);
    _parameter = NO_PARAMETER;
    setSustain(context, x, false);
}
