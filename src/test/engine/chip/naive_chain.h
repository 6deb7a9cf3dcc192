// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The naive nodes wired as a synth instance wires them, for tests and benchmarks.

#include "chip/env.h"
#include "chip/level.h"
#include "chip/mixer.h"
#include "chip/noise.h"
#include "chip/tone.h"

struct NaiveChain {
    // Starts every node at position 0, in the instance's order.
    void start() {
        tone.start();
        noise.start();
        mixer.start();
        env.start();
        level.start();
    }
    // Brings the nodes nobody may have pulled to the level node's position, as after every render.
    void catchUp() {
        for (Maskable* node :
             {static_cast<Maskable*>(&tone), static_cast<Maskable*>(&noise), static_cast<Maskable*>(&env)})
            node->catchUp(level.cursor());
    }

    Config config;
    Registers registers;
    Tone tone{config, registers};
    Noise noise{config, registers};
    Mixer mixer{registers, tone, noise};
    Env env{config, registers};
    Level level{config, registers, mixer, env};
};
