// SPDX-License-Identifier: GPL-2.0-or-later
#include "dssi/alsa_events.h"

// Maps the ALSA events a host sends to engine events, each carrying frame, kind, number and value.
// A false result tells the caller to skip the event; the array form packs the accepted ones
// without gaps.
bool translateEvent(const snd_seq_event_t& event, Event& out) {
    // DSSI hosts put the frame offset within the block in the tick field.
    const Frames::cursor frame = event.time.tick;
    switch (event.type) {
        case SND_SEQ_EVENT_NOTEON:
            out = {frame, Event::NOTE_ON, event.data.note.note, event.data.note.velocity};
            return true;
        case SND_SEQ_EVENT_NOTEOFF:
            out = {frame, Event::NOTE_OFF, event.data.note.note, 0};
            return true;
        case SND_SEQ_EVENT_CONTROLLER:
            if (event.data.control.param > 127) return false;  // no such controller
            out = {frame, Event::CONTROLLER, int(event.data.control.param), event.data.control.value};
            return true;
        case SND_SEQ_EVENT_PITCHBEND:
            out = {frame, Event::PITCH_BEND, 0, event.data.control.value};
            return true;
        case SND_SEQ_EVENT_CHANPRESS:
            out = {frame, Event::CHANNEL_PRESSURE, 0, event.data.control.value};
            return true;
        case SND_SEQ_EVENT_KEYPRESS:
            out = {frame, Event::KEY_PRESSURE, event.data.note.note, event.data.note.velocity};
            return true;
        default:
            return false;
    }
}

std::size_t translateEvents(const snd_seq_event_t* events, std::size_t count, Event* out) {
    std::size_t n = 0;
    // A rejected event leaves n alone, so the next one takes its slot: note-on, program change,
    // note-off gives n = 1, 1, 2.
    for (std::size_t i = 0; i < count; ++i) n += translateEvent(events[i], out[n]);
    return n;
}
