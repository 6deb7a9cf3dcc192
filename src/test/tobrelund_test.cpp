#include "tobrelund.h"
#include "util/logqueue.h"

#include <dssi.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ProgramFrames, DueAtTheCeilingOfIndexOverRateTimesHostRate) {
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(Tobrelund::programFrameOffset(k, 60, 48000), 800u * k) << k;
    // 31 / 60 rounds up in double, and the product with it: the order of operations shows.
    EXPECT_EQ(Tobrelund::programFrameOffset(31, 60, 48000), 24801u);
    const DSSI::cursor at44100[] = {0, 882, 1764, 2646, 3528, 4410, 5292, 6175};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Tobrelund::programFrameOffset(k, 50, 44100), at44100[k]) << k;
}

// Beyond the cursor's range a frame is never due; the conversion saturates rather than wrap.
TEST(ProgramFrames, AnOffsetBeyondTheCursorSaturates) {
    EXPECT_EQ(Tobrelund::programFrameOffset(1, 1e-15, 48000), DSSI::CURSOR_MAX);
    EXPECT_EQ(Tobrelund::programFrameOffset(1, 1e-30, 48000), DSSI::CURSOR_MAX);
    EXPECT_EQ(Tobrelund::programFrameOffset(0, 1e-30, 48000), 0u);
    EXPECT_EQ(Tobrelund::programFrameOffset(1, std::nan(""), 48000), DSSI::CURSOR_MAX);
    // The slowest rate served, at the fastest host rate, for the last frame index: still in range.
    const DSSI::cursor last = Tobrelund::programFrameOffset(2147483647, 0.01, 249999);
    EXPECT_LT(last, DSSI::CURSOR_MAX);
    EXPECT_NEAR(double(last), 2147483647.0 * 24999900, 1e3);
    EXPECT_EQ(Tobrelund::programFrameOffset(1, 1000, 48000), 48u);
}

TEST(Ports, RecordsAsNumberedFromTheFirstOrdinal) {
    const Config config;
    LogQueue::flush();  // the audio lines of tests before are not ours
    testing::internal::CaptureStderr();
    const PortInfoEnum ports(config, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG tobrelund Constructed the PortInfoEnum.\n");
    EXPECT_EQ(ports.values().length, 3u);
    EXPECT_EQ(ports.values()[0], &ports.PCM);
    EXPECT_EQ(ports.PCM.ordinal(), 4u);
    EXPECT_EQ(ports.ALPHA.ordinal(), 5u);
    EXPECT_EQ(ports.BETA.ordinal(), 6u);
    EXPECT_EQ(ports.ALPHA._controllers, DSSI_CC(80));
    EXPECT_EQ(ports.BETA._controllers, DSSI_CC(81));
    EXPECT_EQ(ports.PCM._controllers, DSSI_NONE);
}

}  // namespace
