// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The ALSA sequencer events a DSSI host sends, in the engine's terms.

#include <alsa/seq_event.h>

#include <cstddef>

#include "event.h"

// One event into out; false for those the synthesiser has no use for (program changes among them).
bool translateEvent(const snd_seq_event_t& event, Event& out);
// The events the synthesiser has a use for, in order, into out (room for count);
// returns how many. Program changes are not among them: a DSSI host selects programs itself.
std::size_t translateEvents(const snd_seq_event_t* events, std::size_t count, Event* out);
