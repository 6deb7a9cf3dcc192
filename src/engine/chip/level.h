// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Turns the mixer's bits into +/- amplitude, the amplitude coming from the
// fixed level or, in level mode, from the envelope, through the chip's
// logarithmic 32-step table. The table is built with the instance; rendering
// is one lookup and one multiplication per sample, or per run of the inputs.

#include <cmath>

#include "chip/env.h"
#include "chip/mixer.h"

class Level : public RunNode<float> {
public:
    Level(const Config& config, const Registers& registers, Mixer& mixer, Env& env)
        : RunNode<float>("Level", "Level runs at", "Level runs", registers),
          _levelMode(registers.levelMode()),
          _mixer(mixer),
          _env(env),
          _envRuns("Level envelope runs at", "Level envelope runs") {
        // 2^(1/4) per step, about 1.5 dB; in single precision throughout.
        for (int level5 = 31; level5 >= 0; --level5)
            _level5ToAmp[level5] = config.maxAmp * std::pow(2.0f, float(31 - level5) * -0.25f);
    }

    float amp(int level5) const { return _level5ToAmp[level5]; }
    // Runs pay unless a source that reaches the output steps at every naive
    // sample: then a run costs more than the vector loops spend per sample.
    // Noise at its shortest period (a step every 2) is cheaper as runs.
    bool runsPay() const override;

    static constexpr int RUNS_SHORTEST_STEP = 2;

protected:
    void startImpl() override {}
    void renderSamples() override;
    void renderRunsImpl(sizex n) override;

private:
    void signEnvelope(const Runs<int>& mixed, const float* ampOf);

    float _level5ToAmp[32];
    const bool& _levelMode;
    Mixer& _mixer;
    Env& _env;
    Runs<int> _envRuns;  // in level mode
};
