/*
 * Checks how level changes at naive samples become band-limited steps in host frames. Naive sample
 * x lies at x * 0.1764 host frames; its step starts on the first whole frame from there on, and
 * the distance to that frame, in thousandths, is the phase from which every 1000th table entry is
 * read. The fixture's paste() loads the buffers and calls pasteMulti. The last test runs
 * pseudo-random input through both the paster and referencePaste, which spells out the same sums.
 */
#include "util/paster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "config.h"
#include "util/minbleps.h"

namespace {

// The tests share one MinBLEPs, built before the first fixture and deleted after the last test,
// because paster and table are initialised from it.
class PasterTest : public testing::Test {
protected:
    static void SetUpTestSuite() { minBLEPs = new MinBLEPs(Config(), 44100); }
    static void TearDownTestSuite() {
        delete minBLEPs;
        minBLEPs = nullptr;
    }

    PasterTest() : paster(*minBLEPs), table(minBLEPs->table()), derivative("derivative", 128), pcm("pcm", 128) {}

    // Pastes the given differences from naiveRef on into frames from pcmRef on, none carried.
    void paste(std::vector<float> amps, DSSI::cursor naiveRef, DSSI::cursor pcmRef, sizex frames, float dc = 0) {
        // The limit goes first: fill() gets a bare pointer, so only the limit can tell how many
        // floats to read.
        derivative.setLimit(sizex(amps.size()));
        if (!amps.empty()) derivative.fill(amps.data());
        pcm.setLimit(frames);
        pcm.fill(-99.0f);  // must all be overwritten
        paster.pasteMulti(derivative, naiveRef, pcmRef, pcm, 0, dc);
    }

    static MinBLEPs* minBLEPs;
    const Paster paster;
    const View<float> table;
    Buffer<float> derivative;
    Buffer<float> pcm;
};

MinBLEPs* PasterTest::minBLEPs = nullptr;

// The result is one past the last naive sample whose step starts within the frames asked for. For
// 2 frames it is 6: sample 5 lies at 0.882 and starts on frame 1, sample 6 lies at 1.0584 and
// starts on frame 2.
TEST_F(PasterTest, NaiveCursorCoversTheRequestedHostFrames) {
    struct Case {
        DSSI::cursor pcmCursor, naiveCursor;
    } const cases[] = {{1, 1}, {2, 6}, {3, 12}, {64, 358}, {70, 392}, {44101, 250001}};
    for (const auto& c : cases) EXPECT_EQ(paster.getNaiveCursor(c.pcmCursor), c.naiveCursor) << c.pcmCursor;
}

// A unit step at naive sample x is 0 before its first host frame, then its
// phase's table entries over the frames it covers, then exactly 1.
TEST_F(PasterTest, StepsLandOnTheirFirstFrameWithTheirPhase) {
    // Sample 1 lies at 0.1764, so it starts on frame 1 with phase (1 - 0.1764) * 1000 = 823.6,
    // rounded to 824. Sample 1661 lies at 293.0004 and its phase of 999.6 rounds to 1000, so a
    // phase can equal the stride. High phases run off the table one entry sooner, hence 65 or 66
    // frames.
    struct Case {
        DSSI::cursor naiveX;
        sizex firstFrame, phase, covered;
    } const cases[] = {
        {0, 0, 0, 66},   {1, 1, 824, 65}, {2, 1, 647, 65},    {3, 1, 471, 66},
        {4, 1, 294, 66}, {5, 1, 118, 66}, {6, 2, 942, 65},    {1661, 294, 1000, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.naiveX);
        // Host frames from a few before the first one, so the leading zeros show.
        const DSSI::cursor pcmRef = c.firstFrame < 3 ? 0 : c.firstFrame - 3;
        const sizex lead = sizex(c.firstFrame - pcmRef);
        EXPECT_EQ(paster.pcmCountWithOverflow(pcmRef, c.naiveX), lead + c.covered);
        paste({1.0f}, c.naiveX, pcmRef, lead + c.covered + 4);
        for (sizex j = 0; j < lead; ++j) EXPECT_EQ(pcm.at(j), 0.0f) << j;
        for (sizex j = 0; j < c.covered; ++j) EXPECT_EQ(pcm.at(lead + j), table.at(c.phase + 1000 * j)) << j;
        for (sizex j = lead + c.covered; j < pcm.limit(); ++j) EXPECT_EQ(pcm.at(j), 1.0f) << j;
    }
}

TEST_F(PasterTest, TwoChangesOnOneHostFrameArePastedAtTheirOwnPhases) {
    paste({.25f, -.75f}, 1, 0, 70, .5f);
    EXPECT_EQ(pcm.at(0), .5f);
    for (sizex j = 0; j < 65; ++j) {
        const float expected = (.5f + .25f * table.at(824 + 1000 * j)) + -.75f * table.at(647 + 1000 * j);
        EXPECT_FLOAT_EQ(pcm.at(1 + j), expected) << j;
    }
    for (sizex j = 66; j < 70; ++j) EXPECT_EQ(pcm.at(j), 0.0f) << j;
}

TEST_F(PasterTest, UnchangedLevelIsTheDcWithNothingPasted) {
    // A step of zero height, -0.0 included, must paste nothing: its table entries would need far
    // more than these three frames.
    paste({0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 100, 17, 3, .375f);
    for (sizex j = 0; j < 3; ++j) EXPECT_EQ(pcm.at(j), .375f) << j;
    paste({}, 100, 17, 2, -1);
    for (sizex j = 0; j < 2; ++j) EXPECT_EQ(pcm.at(j), -1.0f) << j;
}

TEST_F(PasterTest, NanDifferencesAreNotSkipped) {
    std::vector<float> amps(40, 0.0f);
    amps[33] = std::numeric_limits<float>::quiet_NaN();
    paste(amps, 0, 0, 80);
    EXPECT_EQ(pcm.at(0), 0.0f);
    // Sample 33 starts on frame 6 and its table entries end at frame 71, so a NaN on frame 79 has
    // come through the running level.
    EXPECT_TRUE(std::isnan(pcm.at(79)));
}

TEST_F(PasterTest, CarriedFramesKeepTheirContentsAndTakeNoDc) {
    pcm.setLimit(6);
    pcm.fill(7.0f);
    derivative.setLimit(0);
    paster.pasteMulti(derivative, 0, 0, pcm, 3, .25f);
    const float expected[] = {7, 7, 7, .25f, .25f, .25f};
    for (sizex j = 0; j < 6; ++j) EXPECT_EQ(pcm.at(j), expected[j]) << j;
}

TEST_F(PasterTest, LateStepIsReportedAndPastedFromTheBlocksFirstFrame) {
    // Naive sample 6 starts at host frame 2 with phase 942; a block from frame 3 is too late for it.
    testing::internal::CaptureStderr();
    // One of the step's 65 entries belongs to frame 2, which has passed, so 64 remain and reading
    // starts at 942 + 1000 = 1942. This call and the paste each write the report, hence two copies
    // below.
    EXPECT_EQ(paster.pcmCountWithOverflow(3, 6), 64u);
    paste({1.0f}, 6, 3, 66);
    const std::string report =
        "INFO paster ratio = 0.17640000000000000124\n"
        "INFO paster naiveX = 6\n"
        "INFO paster pcmRef = 3\n"
        "INFO paster pcmX = 2\n"
        "ERROR paster MinBLEP should have started in previous block!\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report + report);
    // The tail from frame 3 on, ending where it would have.
    for (sizex j = 0; j < 64; ++j) EXPECT_EQ(pcm.at(j), table.at(1942 + 1000 * j)) << j;
    EXPECT_EQ(pcm.at(64), 1.0f);
    EXPECT_EQ(pcm.at(65), 1.0f);
}

TEST_F(PasterTest, StepReportedLongAfterItsFrameAddsOnlyItsHeight) {
    testing::internal::CaptureStderr();
    // The step covered frames 2 to 66, so by frame 500 no entry is left and the level is simply
    // .25 + .5.
    EXPECT_EQ(paster.pcmCountWithOverflow(500, 6), 0u);
    paste({.5f}, 6, 500, 2, .25f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pcm.at(0), .75f);
    EXPECT_EQ(pcm.at(1), .75f);
}

// The pasting as the algorithm states it, on the interleaved table with the
// library's rounding: the paster's own layout and loops must match it bit for bit.
void referencePaste(const View<float>& table, double ratio, sizex count, const std::vector<float>& amps,
                    DSSI::cursor naiveRef, DSSI::cursor pcmRef, std::vector<float>& pcm, sizex dcCursor, float dc) {
    std::fill(pcm.begin() + dcCursor, pcm.end(), 0.0f);
    size_t dcAt = dcCursor;
    for (size_t i = 0; i < amps.size(); ++i) {
        const float amp = amps[i];
        // Skips -0.0 as well, but not NaN, which compares unequal to 0.
        if (amp == 0) continue;
        const double mark = double(naiveRef + i) * ratio;
        const auto first = DSSI::cursor(std::ceil(mark));
        const auto phase = sizex(std::round((double(first) - mark) * count));
        // Needs first >= pcmRef, or the unsigned difference wraps; the caller ensures it by
        // rounding naiveRef's position up to get pcmRef.
        size_t at = size_t(first - pcmRef);
        for (sizex k = phase; k < table.limit(); k += count) pcm[at++] += amp * table.at(k);
        // Frames up to this step's end take the level from before it, as the table entries supply
        // the rise; only later frames get the height through dc. With dc .5 and a step of .25
        // ending before index 66, frames up to 65 add .5 and those after add .75.
        for (; dcAt < at; ++dcAt) pcm[dcAt] += dc;
        dc += amp;
    }
    for (; dcAt < pcm.size(); ++dcAt) pcm[dcAt] += dc;
}

TEST_F(PasterTest, MatchesTheStatedAlgorithmBitForBit) {
    unsigned seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 20; ++round) {
        // Sparse steps, steps at every sample, and everything between.
        const sizex naiveCount = 1 + next() % 2000;
        const unsigned density = 1 + next() % 8;
        std::vector<float> amps(naiveCount);
        // Density 1 draws a height at every sample, density 8 at those whose draw divides by 8.
        for (float& a : amps) a = next() % density ? 0.0f : float(int(next() % 2001) - 1000) / 997.0f;
        const DSSI::cursor naiveRef = next() % 1000000;
        const DSSI::cursor pcmRef = DSSI::cursor(std::ceil(double(naiveRef) * minBLEPs->ratio()));
        // Counting from the last naive sample leaves room for the longest tail, even if that
        // sample's step is zero.
        const sizex frames = paster.pcmCountWithOverflow(pcmRef, naiveRef + naiveCount - 1);
        // The tail makes frames at least 65, so the modulus is never zero and the cursor stays
        // inside the buffer.
        const sizex dcCursor = next() % std::min<sizex>(frames, 66);
        const float dc = float(int(next() % 200) - 100) / 7.0f;

        std::vector<float> expected(frames, 0.25f);
        referencePaste(table, minBLEPs->ratio(), minBLEPs->minBLEPCount(), amps, naiveRef, pcmRef, expected, dcCursor,
                       dc);
        derivative.setLimit(naiveCount);
        derivative.fill(amps.data());
        pcm.setLimit(frames);
        pcm.fill(0.25f);
        paster.pasteMulti(derivative, naiveRef, pcmRef, pcm, dcCursor, dc);
        for (sizex j = 0; j < frames; ++j) {
            // Comparing bytes also tells 0.0 from -0.0, which == would let pass.
            ASSERT_EQ(std::memcmp(pcm.begin(j), &expected[j], sizeof(float)), 0)
                << "round " << round << ", frame " << j << ": " << pcm.at(j) << " vs " << expected[j];
        }
    }
}

}  // namespace
