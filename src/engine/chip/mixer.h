// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Combines the tone and noise bits under their enable flags: a disabled source
// counts as 1. A source the flags leave out is neither written nor moved on: its
// owner catches it up before the registers change (while they stay, one
// catch-up over many blocks moves it as one per block would), and the mixer
// catches it up to its own position before it reads it again.

#include "chip/noise.h"
#include "chip/tone.h"

class Mixer : public RunNode<int> {
public:
    Mixer(const Registers& registers, Tone& tone, Noise& noise);

    // The shortest step of the sources the flags let through, in naive samples; 0 for none.
    int shortestStep() const;

protected:
    void startImpl() override {}
    void renderSamples() override;
    void renderRunsImpl(sizex n) override;

private:
    Tone& _tone;
    Noise& _noise;
    // Both sources' runs, while both are on.
    Runs<int> _toneRuns;
    Runs<int> _noiseRuns;
};
