// SPDX-License-Identifier: GPL-2.0-or-later
#include "synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ProgramFrames, DueAtTheCeilingOfIndexOverRateTimesHostRate) {
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(Synth::programFrameOffset(k, 60, 48000), 800u * k) << k;
    // 31 / 60 rounds up in double, and the product with it: the order of operations shows.
    EXPECT_EQ(Synth::programFrameOffset(31, 60, 48000), 24801u);
    const Frames::cursor at44100[] = {0, 882, 1764, 2646, 3528, 4410, 5292, 6175};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Synth::programFrameOffset(k, 50, 44100), at44100[k]) << k;
}

// Beyond the cursor's range a frame is never due; the conversion saturates rather than wrap.
TEST(ProgramFrames, AnOffsetBeyondTheCursorSaturates) {
    EXPECT_EQ(Synth::programFrameOffset(1, 1e-15, 48000), Frames::CURSOR_MAX);
    EXPECT_EQ(Synth::programFrameOffset(1, 1e-30, 48000), Frames::CURSOR_MAX);
    EXPECT_EQ(Synth::programFrameOffset(0, 1e-30, 48000), 0u);
    EXPECT_EQ(Synth::programFrameOffset(1, std::nan(""), 48000), Frames::CURSOR_MAX);
    // The slowest rate served, at the fastest host rate, for the last frame index: still in range.
    const Frames::cursor last = Synth::programFrameOffset(2147483647, 0.01, 249999);
    EXPECT_LT(last, Frames::CURSOR_MAX);
    EXPECT_NEAR(double(last), 2147483647.0 * 24999900, 1e3);
    EXPECT_EQ(Synth::programFrameOffset(1, 1000, 48000), 48u);
}

}  // namespace
