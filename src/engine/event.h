// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a front end hands the synthesiser in a block: its host's MIDI in the
// engine's own terms, at a frame of the block. Plain data, so that a front end
// translates into an array of them without allocating.

#include <cstdint>

#include "util/cursor.h"

struct Event {
    enum Kind : std::uint8_t {
        NOTE_ON,           // number: the note; value: the velocity, 0 to 127
        NOTE_OFF,          // number: the note
        CONTROLLER,        // number: the controller, 0 to 127; value: 0 to 127
        PITCH_BEND,        // value: -8192 to 8191
        CHANNEL_PRESSURE,  // value: 0 to 127
        KEY_PRESSURE,      // number: the key; value: 0 to 127
        PROGRAM_CHANGE,    // number: the program; value: the bank, or CHANNEL_BANK for the channel's bank select
    };
    static constexpr int CHANNEL_BANK = -1;

    Frames::cursor frame;  // from the block's first frame
    Kind kind;
    int number;
    int value;
};
