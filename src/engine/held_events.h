// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Host events kept past their block, with their times, while the playing
// note's due frame waits for Python, so that no event overtakes it
// (docs/threads.md). Preallocated, for the audio thread.

#include <algorithm>
#include <array>
#include <cstddef>

#include "util/cursor.h"
#include "event.h"

class HeldEvents {
public:
    static constexpr std::size_t CAPACITY = 256;

    bool empty() const { return _begin == _end; }
    Frames::cursor frontX() const { return _held[_begin].x; }
    const Event& front() const { return _held[_begin].event; }
    void pop() {
        if (++_begin == _end) clear();
    }
    void clear() { _begin = _end = 0; }

    // Events at refCursor plus their frames, those before limitX; all of them, or none when they do not fit.
    bool hold(const Event* events, std::size_t count, Frames::cursor refCursor, Frames::cursor limitX) {
        if (_end + count > CAPACITY) {
            std::copy(_held.begin() + _begin, _held.begin() + _end, _held.begin());
            _end -= _begin;
            _begin = 0;
        }
        if (_end + count > CAPACITY) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const Frames::cursor x = refCursor + events[i].frame;
            if (x < limitX) _held[_end++] = {x, events[i]};  // past the block's end: dropped, as always
        }
        return true;
    }

private:
    struct Held {
        Frames::cursor x;
        Event event;
    };
    std::array<Held, CAPACITY> _held{};
    std::size_t _begin = 0, _end = 0;
};
