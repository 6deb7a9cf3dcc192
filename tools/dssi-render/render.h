#pragma once
// The block loop: feeds a score to an instance block by block and writes what it plays.

#include <cstdint>

#include "plugin.h"
#include "score.h"
#include "wav.h"

struct RenderSettings {
    unsigned long rate;
    unsigned long block;
    uint64_t tailFrames;
    bool progress;
};

// Renders up to the last event plus the tail. Events reach run_synth at their
// frame within the block; a program change splits the block at its frame and
// goes through select_program there.
void render(PluginInstance& instance, const Score& score, const RenderSettings& settings, WavWriter& out);
