// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/tone.h"

#include <gtest/gtest.h>

#include <vector>

#include "samples.h"

namespace {

class ToneTest : public testing::Test {
protected:
    Config config;
    Registers registers;
};

// A tone starts high and flips every TP samples, so TP 2 gives 1, 1, 0, 0, 1, 1, 0, 0, 1. The
// extra sample past 4 * TP checks the flip into the third cycle.
TEST_F(ToneTest, HalfCyclesLastTP) {
    for (int TP : {1, 2, 284, 4095}) {
        registers.setTP(TP);
        Tone tone(config, registers);
        tone.start();
        const std::vector<int> got = next(tone, 4 * TP + 1);
        for (int i = 0; i < 4 * TP + 1; ++i) ASSERT_EQ(got[i], (i / TP + 1) % 2) << "TP " << TP << " at " << i;
    }
}

TEST_F(ToneTest, NewTPStretchesTheHalfCycleAtTheNextBlock) {
    registers.setTP(4);
    Tone tone(config, registers);
    tone.start();
    EXPECT_EQ(next(tone, 2), (std::vector<int>{1, 1}));
    registers.setTP(6);
    // The two samples already played count towards the new length: four more ones make six, then
    // six zeros follow.
    EXPECT_EQ(next(tone, 12), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(ToneTest, SquareShape) {
    EXPECT_EQ(SQUARE.data().limit(), 2u);
    EXPECT_STREQ(SQUARE.data().label(), "SQUARE");
    EXPECT_EQ(SQUARE.next(1), 0u);
}

}  // namespace
