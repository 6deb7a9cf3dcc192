// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The block loop: feeds a score to an instance block by block and writes what it plays.

#include <cstdint>
#include <vector>

#include "audio_file.h"
#include "plugin.h"
#include "score.h"

struct RenderSettings {
    unsigned long rate;
    unsigned long block;
    uint64_t totalFrames;
    bool progress;
};

// Frames in a render of the score: up to its last event plus the tail; the
// last event falls inside it, even with no tail.
uint64_t renderLength(const Score& score, uint64_t tailFrames);

// Set by SIGINT and SIGTERM; the render stops at the end of the block it is in.
bool interrupted();
void stopOnSignals();

// An instance, the score it plays and, when wanted, a file of its own for what it plays.
struct Voice {
    PluginInstance& instance;
    const Score& score;
    AudioFile* stem;
};

// Renders totalFrames of every voice, mixed, or what it has when interrupted,
// and returns the frames written. Events reach run_synth at their frame within
// the block; program changes and port settings split the block at their frame
// and are made there, through select_program or the port. The voices' instances
// have the same number of outputs.
uint64_t render(const std::vector<Voice>& voices, const RenderSettings& settings, AudioFile& out);
