#pragma once
// The block loop: feeds a score to an instance block by block and writes what it plays.

#include <cstdint>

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

// Renders totalFrames, or what it has when interrupted, and returns the
// frames written. Events reach run_synth at their frame within the block;
// program changes and port settings split the block at their frame and are
// made there, through select_program or the port.
uint64_t render(PluginInstance& instance, const Score& score, const RenderSettings& settings, AudioFile& out);
