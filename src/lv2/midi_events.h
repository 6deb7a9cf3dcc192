// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The raw MIDI messages of an LV2 host's atom sequence, in the engine's terms.

#include <cstddef>
#include <cstdint>

#include "event.h"

// One message (status byte first, any channel) into out at frame; false for
// messages the synthesiser has no use for, and for truncated ones. A note-on
// at velocity 0 is a note-off, as MIDI has it; a program change names no bank,
// so the one that controllers 0 and 32 selected applies.
bool translateMidi(const std::uint8_t* message, std::size_t size, Frames::cursor frame, Event& out);
