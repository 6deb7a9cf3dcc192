// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "samples.h"

namespace {

class MixerTest : public testing::Test {
protected:
    void start() {
        tone.start();
        noise.start();
        mixer.start();
    }

    Config config;
    Registers registers;
    Tone tone{config, registers};
    Noise noise{config, registers};
    Mixer mixer{registers, tone, noise};
};

// TP 1 gives 1 0 1 0 ...; NP 1 gives 0 0 then ones.
TEST_F(MixerTest, FlagsSelectTheSources) {
    struct Case {
        bool toneFlag;
        bool noiseFlag;
        std::vector<int> out;
    } const cases[] = {
        {true, true, {0, 0, 1, 0, 1, 0, 1, 0}},
        {true, false, {1, 0, 1, 0, 1, 0, 1, 0}},
        {false, true, {0, 0, 1, 1, 1, 1, 1, 1}},
        {false, false, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        registers.setToneFlag(c.toneFlag);
        registers.setNoiseFlag(c.noiseFlag);
        start();
        EXPECT_EQ(next(mixer, 8), c.out) << c.toneFlag << c.noiseFlag;
        // A source the flags leave out stays where it was, for its owner to catch up.
        EXPECT_EQ(tone.cursor(), c.toneFlag ? 8u : 0u);
        EXPECT_EQ(noise.cursor(), c.noiseFlag ? 8u : 0u);
        // A source rendered straight into the mixer still hands out its own block when asked.
        EXPECT_EQ(samples(tone.render(8)), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
        EXPECT_EQ(samples(noise.render(8)), (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1}));
    }
}

TEST_F(MixerTest, DisabledSourcesKeepTime) {
    registers.setTP(2);
    start();
    EXPECT_EQ(next(mixer, 3), (std::vector<int>{1, 1, 1}));
    registers.setToneFlag(true);
    EXPECT_EQ(next(mixer, 5), (std::vector<int>{0, 1, 1, 0, 0}));
    registers.setToneFlag(false);
    registers.setNoiseFlag(true);
    // Noise value 4 (the fifth) begins at sample 8.
    EXPECT_EQ(next(mixer, 4), (std::vector<int>{1, 1, 1, 1}));
}

}  // namespace
