// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The channel's square-wave tone generator: 1 and 0 alternately, each held for
// atom size x TP naive samples; a new TP takes effect at the next block.

#include "config/config.h"
#include "chip/osc.h"

class Square : public Shape {
public:
    Square();
};

extern const Square SQUARE;

class Tone : public Osc {
public:
    Tone(const Config& config, const Registers& registers);
};
