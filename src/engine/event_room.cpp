// SPDX-License-Identifier: GPL-2.0-or-later
#include "event_room.h"

#include <algorithm>
#include <cstring>

#include "synth.h"
#include "util/log.h"

TOBRELUND_LOGGER("plugin");

void EventRoom::begin(float* out, Frames::cursor frames) {
    _out = out;
    _frames = frames;
    _done = _latest = 0;  // what a block of no frames left stays, at frame 0
}

void EventRoom::add(Synth& synth, Event event) {
    // Past the block's end an event is never applied: the synthesiser would not reach it.
    if (_frames && event.frame >= _frames) return;
    if (!_frames) event.frame = 0;
    event.frame = std::max(event.frame, _latest);
    _latest = event.frame;
    if (_count == ROOM) flush(synth, event.frame);
    if (_count == ROOM) {
        // A whole room of events at one frame: counted, and reported off the audio thread.
        _dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    _events[_count++] = event;
}

void EventRoom::finish(Synth& synth) {
    if (!_frames) return;  // the events wait for the next block
    flush(synth, _frames);
    _count = 0;
}

void EventRoom::flush(Synth& synth, Frames::cursor until) {
    if (!_out) {  // nothing to render into: the synthesiser would not read them either
        _count = 0;
        return;
    }
    // The events before until go with this part, their frames from its start.
    std::size_t last = 0;
    for (; last < _count && _events[last].frame < until; ++last) _events[last].frame -= _done;
    if (until > _done) {
        synth.connectPort(Synth::AUDIO_OUT, _out + _done);
        synth.run(until - _done, _events.get(), last, Synth::InBlock{_done, _frames});
        _done = until;
    }
    // Mostly every event went with the part: nothing to move.
    if (last < _count) std::memmove(_events.get(), _events.get() + last, (_count - last) * sizeof(Event));
    _count -= last;
}

void EventRoom::report() {
    if (const std::size_t dropped = _dropped.exchange(0, std::memory_order_relaxed))
        TOBRELUND_WARN("%zu MIDI event(s) dropped: more than %zu came at one frame of a block.", dropped, ROOM);
}
