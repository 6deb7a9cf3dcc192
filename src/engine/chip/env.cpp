// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/env.h"

#include <cassert>

// Fills the eight envelope tables with 5-bit ramps and maps the shape register's code to one of
// them. A shape is a list of levels plus the step that playback returns to after the last, so
// looping and holding need no separate logic.
TOBRELUND_LOGGER("chip");

namespace {

// The falling ramp 31 to 0 at steps from to from + 31, or the rising one.
void ramp(Buffer<int>& data, sizex from, bool rising) {
    for (sizex i = 0; i < 32; ++i) data.put(from + i, rising ? int(i) : 31 - int(i));
}

}  // namespace

Env1000::Env1000() : Shape("ENV_1000", 32, 0) { ramp(_data, 0, false); }
Env1001::Env1001() : Shape("ENV_1001", 32, 31) { ramp(_data, 0, false); }
Env1010::Env1010() : Shape("ENV_1010", 64, 0) {
    ramp(_data, 0, false);
    ramp(_data, 32, true);
}
// Entry 32 is both the jump to 31 after the fall and the loop start, so the level holds there.
Env1011::Env1011() : Shape("ENV_1011", 33, 32) {
    ramp(_data, 0, false);
    _data.put(32, 31);
}
Env1100::Env1100() : Shape("ENV_1100", 32, 0) { ramp(_data, 0, true); }
Env1101::Env1101() : Shape("ENV_1101", 32, 31) { ramp(_data, 0, true); }
Env1110::Env1110() : Shape("ENV_1110", 64, 0) {
    ramp(_data, 0, true);
    ramp(_data, 32, false);
}
Env1111::Env1111() : Shape("ENV_1111", 33, 32) {
    ramp(_data, 0, true);
    _data.put(32, 0);
}

const Env1000 ENV_1000;
const Env1001 ENV_1001;
const Env1010 ENV_1010;
const Env1011 ENV_1011;
const Env1100 ENV_1100;
const Env1101 ENV_1101;
const Env1110 ENV_1110;
const Env1111 ENV_1111;

namespace {

// Codes with the continue bit clear play once and end at 0.
const Shape& indexToShape(int index) {
    static const Shape* const SHAPES[] = {&ENV_1000, &ENV_1001, &ENV_1010, &ENV_1011,
                                          &ENV_1100, &ENV_1101, &ENV_1110, &ENV_1111};
    if (0 <= index && index < 4) return ENV_1001;
    // Attack is set in 4 to 7, so they rise and then drop to 0, as 1111 does.
    if (4 <= index && index < 8) return ENV_1111;
    // Code 13 (1101) takes SHAPES[5], ENV_1101: a rise that holds at 31.
    if (8 <= index && index < 16) return *SHAPES[index - 8];
    TOBRELUND_ERROR("Bad shape index: %d", index);
    const bool shapeIndexInBounds = false;
    assert(shapeIndexInBounds);
    // Where asserts are compiled out, a bad code falls back to a single decay.
    return ENV_1001;
}

}  // namespace

// Code 0 applies until a shape is written: one fall, then 0.
Env::Env(const Config& config, const Registers& registers)
    : Osc(config.atomSize, registers, "Envelope", indexToShape(0), registers.EP(), true) {}

void Env::shapeChanged() { setShape(indexToShape(shapeIndex())); }
