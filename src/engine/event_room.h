// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One host block's events as a front end translates them, in a room of fixed
// size made at instantiate, whatever block length the host promises. A block
// that brings more events than the room holds is rendered in parts: the events
// so far up to the frame of the one that did not fit, then on from there. Only
// events that fill the whole room at one frame are dropped; they are counted,
// and a control thread reports the count (report). Everything else is for the
// audio thread, and allocates nothing. A block of no frames keeps its events
// for the next block's first frame, where it leaves the time: the synthesiser
// applies events only as it renders.

#include <atomic>
#include <cstddef>
#include <memory>

#include "event.h"

class Synth;

class EventRoom {
public:
    // 96 KiB an instance; a MIDI cable carries about three messages a millisecond.
    static constexpr std::size_t ROOM = 4096;

    EventRoom() : _events(std::make_unique<Event[]>(ROOM)) {}
    EventRoom(const EventRoom&) = delete;
    EventRoom& operator=(const EventRoom&) = delete;

    // A block of frames into out (nothing is rendered without one).
    void begin(float* out, Frames::cursor frames);
    // The block's next event, at its frame from the block's start; one earlier
    // than the event before it is moved to that one's frame.
    void add(Synth& synth, Event event);
    // Renders the rest of the block.
    void finish(Synth& synth);
    // Forgets the events a block of no frames left (activate: they belong to the time before).
    void clear() { _count = 0; }

    // From a control thread: one warning for the events dropped since the last report, if any.
    void report();

private:
    // Renders up to frame until of the block with the events gathered so far.
    void flush(Synth& synth, Frames::cursor until);

    const std::unique_ptr<Event[]> _events;
    float* _out = nullptr;
    // Not side by side: the compiler would read the two in one load, which begin's two stores cannot forward.
    Frames::cursor _frames = 0;  // the block's length
    Frames::cursor _latest = 0;  // the frame of the event added last
    Frames::cursor _done = 0;    // frames of the block rendered
    std::size_t _count = 0;      // the events in the room
    std::atomic<std::size_t> _dropped{0};
};
