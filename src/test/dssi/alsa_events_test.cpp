// SPDX-License-Identifier: GPL-2.0-or-later
#include "dssi/alsa_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs one hand-built ALSA sequence through translateEvents and compares the engine events it
// writes, field by field, with a list. The two specific builders start from this plain one, which
// zeroes the event, so whatever a case leaves unset, such as the channel, is 0. Events that must
// come through are mixed with ones that must be dropped, so order, frames and the returned count
// are tested together.
snd_seq_event_t alsa(snd_seq_event_type_t type, unsigned tick) {
    snd_seq_event_t event{};
    event.type = type;
    event.time.tick = tick;
    return event;
}

snd_seq_event_t note(snd_seq_event_type_t type, unsigned tick, unsigned char key, unsigned char velocity) {
    snd_seq_event_t event = alsa(type, tick);
    event.data.note.note = key;
    event.data.note.velocity = velocity;
    return event;
}

snd_seq_event_t control(snd_seq_event_type_t type, unsigned tick, unsigned param, int value) {
    snd_seq_event_t event = alsa(type, tick);
    event.data.control.param = param;
    event.data.control.value = value;
    return event;
}

// What the engine hears, at each event's own frame; what it has no use for is left out.
TEST(AlsaEvents, TranslatedInOrderWithTheirFrames) {
    const std::vector<snd_seq_event_t> in = {
        note(SND_SEQ_EVENT_NOTEON, 0, 69, 100),        control(SND_SEQ_EVENT_CONTROLLER, 5, 64, 127),
        control(SND_SEQ_EVENT_CONTROLLER, 6, 300, 1),  // no such controller
        control(SND_SEQ_EVENT_PGMCHANGE, 7, 0, 3),     // a DSSI host selects programs itself
        control(SND_SEQ_EVENT_PITCHBEND, 8, 0, -8192), control(SND_SEQ_EVENT_CHANPRESS, 9, 0, 90),
        note(SND_SEQ_EVENT_KEYPRESS, 10, 69, 40),      alsa(SND_SEQ_EVENT_CLOCK, 11),
        note(SND_SEQ_EVENT_NOTEOFF, 255, 69, 0),
    };
    // Nine events go in and six come out: those at ticks 6, 7 and 11 have no entry here.
    const std::vector<Event> expected = {
        {0, Event::NOTE_ON, 69, 100},        {5, Event::CONTROLLER, 64, 127},   {8, Event::PITCH_BEND, 0, -8192},
        {9, Event::CHANNEL_PRESSURE, 0, 90}, {10, Event::KEY_PRESSURE, 69, 40}, {255, Event::NOTE_OFF, 69, 0},
    };
    // One slot per input event, enough even if nothing were dropped.
    std::vector<Event> out(in.size());
    // Fatal on a mismatch, since the loop would then compare unrelated entries.
    ASSERT_EQ(translateEvents(in.data(), in.size(), out.data()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out[i].frame, expected[i].frame) << i;
        EXPECT_EQ(out[i].kind, expected[i].kind) << i;
        EXPECT_EQ(out[i].number, expected[i].number) << i;
        EXPECT_EQ(out[i].value, expected[i].value) << i;
    }
}

}  // namespace
