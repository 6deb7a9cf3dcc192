// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One block's events as the block loop reads them: the held ones first (they
// are older), then the block's own, each at its frame in the synthesiser's
// time. Audio thread only; allocates nothing.

#include <cstddef>

#include "util/cursor.h"
#include "event.h"
#include "held_events.h"

class EventStream {
public:
    EventStream(HeldEvents& held, const Event* events, std::size_t count, Frames::cursor refCursor,
                Frames::cursor voidX)
        : _held(held), _events(events), _count(count), _refCursor(refCursor), _voidX(voidX) {}

    bool empty() const { return _holding || (_held.empty() && _next >= _count); }
    // The next event's frame, or the block's end when there is none.
    Frames::cursor nextX() const {
        if (_holding) return _voidX;
        if (!_held.empty()) return _held.frontX();
        return _next < _count ? _refCursor + _events[_next].frame : _voidX;
    }
    const Event& next() const { return _held.empty() ? _events[_next] : _held.front(); }
    void pop() {
        if (!_held.empty()) _held.pop();
        else ++_next;
    }
    // The rest of the block's events wait with the held ones for a later block,
    // and this block reads no more; false, and nothing held, when they do not fit.
    bool holdRest() {
        if (!_held.hold(_events + _next, _count - _next, _refCursor, _voidX)) return false;
        _next = _count;
        _holding = true;
        return true;
    }

private:
    HeldEvents& _held;
    const Event* const _events;
    const std::size_t _count;
    const Frames::cursor _refCursor;
    const Frames::cursor _voidX;
    std::size_t _next = 0;
    bool _holding = false;
};
