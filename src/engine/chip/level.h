#pragma once
// Turns the mixer's bits into +/- amplitude, the amplitude coming from the
// fixed level or, in level mode, from the envelope, through the chip's
// logarithmic 32-step table. The table is built with the instance; rendering
// is one lookup and one multiplication per sample.

#include <cmath>

#include "chip/env.h"
#include "chip/mixer.h"

class Level : public Node<float> {
public:
    Level(const Config& config, const State& state, Mixer& mixer, Env& env)
        : Node<float>("Level", state), _levelMode(state.levelMode()), _mixer(mixer), _env(env) {
        // 2^(1/4) per step, about 1.5 dB; in single precision throughout.
        for (int level5 = 31; level5 >= 0; --level5)
            _level5ToAmp[level5] = config._maxAmp * std::pow(2.0f, float(31 - level5) * -0.25f);
    }

    float amp(int level5) const { return _level5ToAmp[level5]; }

protected:
    void startImpl() override {}
    void renderImpl() override;

private:
    float _level5ToAmp[32];
    const bool& _levelMode;
    Mixer& _mixer;
    Env& _env;
};
