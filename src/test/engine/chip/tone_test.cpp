/*
 * Checks the square tone sample by sample: it starts at 1, flips every TP samples, and lets a new
 * TP stretch the half cycle already running once the next block is rendered.
 */
#include "chip/tone.h"

#include <gtest/gtest.h>

#include <vector>

#include "samples.h"

namespace {

class ToneTest : public testing::Test {
protected:
    Config config;
    State state{config};
};

TEST_F(ToneTest, HalfCyclesLastTP) {
    for (int TP : {1, 2, 284, 4095}) {
        state.setTP(TP);
        Tone tone(config, state);
        tone.start();
        const std::vector<int> got = next(tone, 4 * TP + 1);
        for (int i = 0; i < 4 * TP + 1; ++i) ASSERT_EQ(got[i], (i / TP + 1) % 2) << "TP " << TP << " at " << i;
    }
}

TEST_F(ToneTest, NewTPStretchesTheHalfCycleAtTheNextBlock) {
    state.setTP(4);
    Tone tone(config, state);
    tone.start();
    EXPECT_EQ(next(tone, 2), (std::vector<int>{1, 1}));
    state.setTP(6);
    // Two 1s are out already, so four more bring the running half cycle to 6.
    EXPECT_EQ(next(tone, 12), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(ToneTest, SquareShape) {
    EXPECT_EQ(SQUARE.data().limit(), 2u);
    EXPECT_STREQ(SQUARE.data().label(), "SQUARE");
    EXPECT_EQ(SQUARE.next(1), 0u);
}

}  // namespace
