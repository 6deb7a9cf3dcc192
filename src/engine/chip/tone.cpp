// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/tone.h"

// Builds the tone oscillator from a two-entry wave, 1 then 0, paced by TP.
Square::Square() : Shape("SQUARE", 2, 0) {
    _data.put(0, 1);
    _data.put(1, 0);
}

const Square SQUARE;

Tone::Tone(const Config& config, const Registers& registers)
    : Osc(config.atomSize, registers, "Tone", SQUARE, registers.TP(), true) {}
