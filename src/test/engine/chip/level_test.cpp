// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/level.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "naive_chain.h"
#include "samples.h"

namespace {

// Checks how Level turns the mixer's ones and zeros into plus or minus an amplitude, taken either
// from the fixed level or from the envelope. LevelTest inherits the wired nodes of NaiveChain; a
// test sets registers, calls start, writes the envelope shape if it needs one, and then reads
// through next. Amplitudes with no short exact form are compared as text of seven significant
// digits, which is what this helper makes.
std::string printed(float x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(x));
    return text;
}

class LevelTest : public testing::Test, protected NaiveChain {
protected:
    // Renders the next n samples and catches up the generators, as the instance does.
    std::vector<float> next(sizex n) {
        // render takes an absolute position, so the count n is added to the cursor.
        const std::vector<float> v = samples(level.render(level.cursor() + n));
        catchUp();
        return v;
    }
};

TEST_F(LevelTest, AmplitudeTable) {
    // Four table steps halve the amplitude: 31, 27 and 23 give 0.5, 0.25 and 0.125.
    struct Case {
        int level5;
        const char* amp;
    } const cases[] = {
        {31, "0.5"},     {30, "0.4204482"}, {27, "0.25"},       {23, "0.125"},
        {15, "0.03125"}, {7, "0.0078125"},  {1, "0.002762136"}, {0, "0.00232267"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(level.amp(c.level5)), c.amp) << c.level5;
    for (int level5 = 1; level5 < 32; ++level5) EXPECT_GT(level.amp(level5), level.amp(level5 - 1));
}

TEST_F(LevelTest, FixedLevel) {
    struct Case {
        bool toneFlag;
        int level4;
        std::vector<float> out;
    } const cases[] = {
        {false, 15, {.5f, .5f, .5f, .5f, .5f, .5f}},
        {true, 15, {.5f, .5f, -.5f, -.5f, .5f, .5f}},
        // Level 0 is the quietest table entry, not silence.
        {true, 0, {level.amp(1), level.amp(1), -level.amp(1), -level.amp(1), level.amp(1), level.amp(1)}},
    };
    // With TP 2 the tone holds each value for 2 samples. Fixed level 15 selects table entry 31 and
    // level 0 selects entry 1.
    registers.setTP(2);
    for (const Case& c : cases) {
        registers.setToneFlag(c.toneFlag);
        registers.setLevel4(c.level4);
        start();
        EXPECT_EQ(next(6), c.out) << c.toneFlag << " " << c.level4;
    }
}

TEST_F(LevelTest, BothSourcesGivePlusOnlyWhereBothAreOne) {
    registers.setToneFlag(true);
    registers.setNoiseFlag(true);
    registers.setLevel4(15);
    start();
    // TP and NP are 1 here: tone 1 0 1 0 1 0 1 0 and noise 0 0 1 1 1 1 1 1 are both one only at
    // samples 2, 4 and 6.
    EXPECT_EQ(next(8), (std::vector<float>{-.5f, -.5f, .5f, -.5f, .5f, -.5f, .5f, -.5f}));
}

TEST_F(LevelTest, EnvelopeAsWaveform) {
    registers.setLevelMode(true);
    start();
    env.changeShape(12);
    const std::vector<float> got = next(64);
    // Both source flags are off, so the mixer gives ones and every sample is positive.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], level.amp(i % 32)) << i;
    EXPECT_EQ(printed(got[0]), "0.00232267");
    EXPECT_EQ(printed(got[1]), "0.002762136");
    EXPECT_EQ(got[31], .5f);
}

TEST_F(LevelTest, LevelModeContinuesTheEnvelopeWhereTimeBroughtIt) {
    registers.setLevel4(15);
    start();
    env.changeShape(12);
    // The fixed level does not need the envelope, so catchUp in next moves it along. After 100
    // samples it stands at 100 % 32 = 4, where level mode then picks it up.
    next(60);
    next(40);
    EXPECT_EQ(env.cursor(), 100u);
    registers.setLevelMode(true);
    EXPECT_EQ(next(2), (std::vector<float>{level.amp(4), level.amp(5)}));
}

}  // namespace
