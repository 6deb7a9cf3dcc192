// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/paster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "config/config.h"
#include "util/kernels.h"
#include "output/minbleps.h"

namespace {

class PasterTest : public testing::Test {
protected:
    static void SetUpTestSuite() { minBLEPs = new MinBLEPs(Config(), 44100); }
    static void TearDownTestSuite() {
        delete minBLEPs;
        minBLEPs = nullptr;
    }

    PasterTest() : paster(*minBLEPs), table(minBLEPs->table()), pcm("pcm", 128) {}

    // Pastes the given differences from naiveRef on into the frames from
    // pcmRef on, starting from dcCursor carried frames.
    void pasteCarried(const std::vector<float>& differences, Frames::cursor naiveRef, Frames::cursor pcmRef,
                      sizex dcCursor, float dc, const Paster* rated = nullptr) {
        std::vector<float> amps;
        std::vector<int> at;
        for (size_t i = 0; i < differences.size(); ++i) {
            if (differences[i] != 0.0f) {
                amps.push_back(differences[i]);
                at.push_back(int(i));
            }
        }
        pcm.setLimit(pcm.limit(), Paster::SLACK);  // the room pasting may write past the frames
        std::vector<int> landings(2 * amps.size());
        (rated ? *rated : paster)
            .pasteSteps(amps.data(), at.data(), sizex(amps.size()), naiveRef, pcmRef, pcm, dcCursor, dc,
                        landings.data());
    }
    // The same with none carried, into frames that must all be overwritten.
    void paste(const std::vector<float>& differences, Frames::cursor naiveRef, Frames::cursor pcmRef, sizex frames,
               float dc = 0) {
        pcm.setLimit(frames);
        pcm.fill(-99.0f);
        pasteCarried(differences, naiveRef, pcmRef, 0, dc);
    }

    static MinBLEPs* minBLEPs;
    const Paster paster;
    const View<float> table;
    Buffer<float> pcm;
};

MinBLEPs* PasterTest::minBLEPs = nullptr;

TEST_F(PasterTest, NaiveCursorCoversTheRequestedHostFrames) {
    struct Case {
        Frames::cursor pcmCursor, naiveCursor;
    } const cases[] = {{1, 1}, {2, 6}, {3, 12}, {64, 358}, {70, 392}, {44101, 250001}};
    for (const auto& c : cases) EXPECT_EQ(paster.getNaiveCursor(c.pcmCursor), c.naiveCursor) << c.pcmCursor;
}

// A unit step at naive sample x is 0 before its first host frame, then its
// phase's table entries over the frames it covers, then exactly 1.
TEST_F(PasterTest, StepsLandOnTheirFirstFrameWithTheirPhase) {
    struct Case {
        Frames::cursor naiveX;
        sizex firstFrame, phase, covered;
    } const cases[] = {
        {0, 0, 0, 66},   {1, 1, 824, 65}, {2, 1, 647, 65}, {3, 1, 471, 66},
        {4, 1, 294, 66}, {5, 1, 118, 66}, {6, 2, 942, 65}, {1661, 294, 1000, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.naiveX);
        // Host frames from a few before the first one, so the leading zeros show.
        const Frames::cursor pcmRef = c.firstFrame < 3 ? 0 : c.firstFrame - 3;
        const sizex lead = sizex(c.firstFrame - pcmRef);
        EXPECT_EQ(paster.pcmCountWithOverflow(pcmRef, c.naiveX), lead + c.covered);
        paste({1.0f}, c.naiveX, pcmRef, lead + c.covered + 4);
        for (sizex j = 0; j < lead; ++j) EXPECT_EQ(pcm.at(j), 0.0f) << j;
        for (sizex j = 0; j < c.covered; ++j) EXPECT_EQ(pcm.at(lead + j), table.at(c.phase + 1000 * j)) << j;
        for (sizex j = lead + c.covered; j < pcm.limit(); ++j) EXPECT_EQ(pcm.at(j), 1.0f) << j;
    }
}

// A step far into its piece lands exactly where its own naive sample puts it:
// at every rate, at distances from the piece's first sample up to the longest
// piece and past the reach of the narrow arithmetic, and from a block that
// begins after the piece's first sample would have.
TEST_F(PasterTest, StepsFarIntoAPieceLandOnTheirOwnFrameAndPhase) {
    unsigned seed = 30;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const int rate : {44100, 48000, 96000, 44101, 1000, 249999}) {
        const MinBLEPs rated(minBLEPs->shared(), Config(), rate);
        const Paster ratedPaster(rated);
        const auto count = std::int64_t(rated.minBLEPCount());
        std::vector<sizex> distances = {1, 7, 8, 9, 65535, 65536, (1u << 20) - 1, 1u << 20, (1u << 20) + 1};
        for (int i = 0; i < 300; ++i) distances.push_back(next() % 70000);
        for (const sizex d : distances) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, distance " << d);
            const Frames::cursor naiveRef = next() % 100000000;
            const std::int64_t mark = std::int64_t(naiveRef + d) * rate;
            const std::int64_t first = (mark + 249999) / 250000;
            const auto phase = sizex((2 * (first * 250000 - mark) * count + 250000) / 500000);
            sizex covered = 0;
            while (phase + sizex(count) * covered < table.limit()) ++covered;
            const auto pcmRef = Frames::cursor(first - 2);
            std::vector<float> differences(d + 1, 0.0f);
            differences[d] = 1.0f;
            pcm.setLimit(2 + covered + 1);
            pcm.fill(-99.0f);
            pasteCarried(differences, naiveRef, pcmRef, 0, 0, &ratedPaster);
            ASSERT_EQ(pcm.at(0), 0.0f);
            ASSERT_EQ(pcm.at(1), 0.0f);
            for (sizex t = 0; t < covered; ++t)
                ASSERT_EQ(pcm.at(2 + t), table.at(phase + sizex(count) * t)) << "tap " << t;
            ASSERT_EQ(pcm.at(2 + covered), 1.0f);
        }
    }
}

TEST_F(PasterTest, TwoChangesOnOneHostFrameArePastedAtTheirOwnPhases) {
    paste({.25f, -.75f}, 1, 0, 70, .5f);
    EXPECT_EQ(pcm.at(0), .5f);
    for (sizex j = 0; j < 65; ++j) {
        const float expected = .5f + (.25f * table.at(824 + 1000 * j) + -.75f * table.at(647 + 1000 * j));
        EXPECT_FLOAT_EQ(pcm.at(1 + j), expected) << j;
    }
    for (sizex j = 66; j < 70; ++j) EXPECT_EQ(pcm.at(j), 0.0f) << j;
}

TEST_F(PasterTest, UnchangedLevelIsTheDcWithNothingPasted) {
    paste({0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 100, 17, 3, .375f);
    for (sizex j = 0; j < 3; ++j) EXPECT_EQ(pcm.at(j), .375f) << j;
    paste({}, 100, 17, 2, -1);
    for (sizex j = 0; j < 2; ++j) EXPECT_EQ(pcm.at(j), -1.0f) << j;
}

// The NaN reaches back to the whole vector that holds the step's first frame (18), no further.
TEST_F(PasterTest, NanDifferencesAreNotSkipped) {
    std::vector<float> amps(110, 0.0f);
    amps[100] = std::numeric_limits<float>::quiet_NaN();
    paste(amps, 0, 0, 90);
    for (sizex j = 0; j < 16; ++j) EXPECT_EQ(pcm.at(j), 0.0f) << j;
    EXPECT_TRUE(std::isnan(pcm.at(89)));
}

TEST_F(PasterTest, CarriedFramesKeepTheirContentsAndTakeNoDc) {
    pcm.setLimit(6);
    pcm.fill(7.0f);
    pasteCarried({}, 0, 0, 3, .25f);
    const float expected[] = {7, 7, 7, .25f, .25f, .25f};
    for (sizex j = 0; j < 6; ++j) EXPECT_EQ(pcm.at(j), expected[j]) << j;
}

TEST_F(PasterTest, LateStepIsReportedAndPastedFromTheBlocksFirstFrame) {
    // Naive sample 6 starts at host frame 2 with phase 942; a block from frame 3 is too late for it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(paster.pcmCountWithOverflow(3, 6), 64u);
    paste({1.0f}, 6, 3, 66);
    const std::string report =
        "INFO output ratio = 0.17640000000000000124\n"
        "INFO output naiveX = 6\n"
        "INFO output pcmRef = 3\n"
        "INFO output pcmX = 2\n"
        "ERROR output MinBLEP should have started in previous block!\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report + report);
    // The tail from frame 3 on, ending where it would have.
    for (sizex j = 0; j < 64; ++j) EXPECT_EQ(pcm.at(j), table.at(1942 + 1000 * j)) << j;
    EXPECT_EQ(pcm.at(64), 1.0f);
    EXPECT_EQ(pcm.at(65), 1.0f);
}

TEST_F(PasterTest, StepReportedLongAfterItsFrameAddsOnlyItsHeight) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(paster.pcmCountWithOverflow(500, 6), 0u);
    paste({.5f}, 6, 500, 2, .25f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pcm.at(0), .75f);
    EXPECT_EQ(pcm.at(1), .75f);
}

// The pasting as the algorithm states it, on the interleaved table, each step
// added on its own, in float, with each step's frame and phase from exact
// rationals: the paster's layout, integer stepping and sums of the steps of
// one frame must stay within rounding of it.
void referencePaste(const View<float>& table, std::int64_t pcmRate, std::int64_t naiveRate, std::int64_t count,
                    const std::vector<float>& amps, Frames::cursor naiveRef, Frames::cursor pcmRef,
                    std::vector<float>& pcm, sizex dcCursor, float dc) {
    std::fill(pcm.begin() + dcCursor, pcm.end(), 0.0f);
    size_t dcAt = dcCursor;
    for (size_t i = 0; i < amps.size(); ++i) {
        const float amp = amps[i];
        if (amp == 0) continue;
        const std::int64_t mark = std::int64_t(naiveRef + i) * pcmRate;  // in naiveRate-ths of a frame
        const std::int64_t first = (mark + naiveRate - 1) / naiveRate;
        const std::int64_t distance = (first * naiveRate - mark) * count;        // in naiveRate-ths of a phase
        const auto phase = sizex((2 * distance + naiveRate) / (2 * naiveRate));  // halves up
        size_t at = size_t(first - std::int64_t(pcmRef));
        for (sizex k = phase; k < table.limit(); k += sizex(count)) pcm[at++] += amp * table.at(k);
        for (; dcAt < at; ++dcAt) pcm[dcAt] += dc;
        dc += amp;
    }
    for (; dcAt < pcm.size(); ++dcAt) pcm[dcAt] += dc;
}

// At the usual rates, and at the lowest, where one frame holds more steps than
// one sum takes: the rounding of up to 250 steps on one frame, a little more.
// The landings hold over the longest piece, and at a rate prime to the naive
// one, whose marks fall at every distance from a frame.
TEST_F(PasterTest, MatchesTheExactAlgorithmWithinRounding) {
    unsigned seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const auto level = [&] { return float(int(next() % 2001) - 1000) / 2000.0f; };  // within half of full scale
    const struct {
        int rate;
        double tolerance;
    } rates[] = {{44100, 1e-6}, {96000, 1e-6}, {44101, 1e-6}, {1000, 2e-5}};
    for (const auto [rate, tolerance] : rates) {
        const MinBLEPs rated(minBLEPs->shared(), Config(), rate);
        const Paster ratedPaster(rated);
        for (int round = 0; round < 80; ++round) {
            // Steps at every sample, a few samples apart, and further apart than
            // a vector of frames, on a naive signal within full scale.
            // The first round a piece as long as the PCM node's longest, its steps sparse.
            const sizex naiveCount = round ? 1 + next() % 2000 : 65536;
            const unsigned density = !round ? 500 : next() % 3 ? 1 + next() % 8 : 1 + next() % 200;
            const float dc = level();
            std::vector<float> amps(naiveCount);
            float before = dc;
            for (float& a : amps) {
                const float now = next() % density ? before : level();
                a = now - before;
                before = now;
            }
            const Frames::cursor naiveRef = next() % 100000000;
            // The first frame at or after its mark.
            const Frames::cursor pcmRef = (naiveRef * Frames::cursor(rate) + 249999) / 250000;
            const sizex frames = ratedPaster.pcmCountWithOverflow(pcmRef, naiveRef + naiveCount - 1);
            const sizex dcCursor = next() % std::min<sizex>(frames, 66);

            std::vector<float> expected(frames, 0.25f);
            referencePaste(table, rate, 250000, 1000, amps, naiveRef, pcmRef, expected, dcCursor, dc);
            pcm.setLimit(frames);
            pcm.fill(0.25f);
            pasteCarried(amps, naiveRef, pcmRef, dcCursor, dc, &ratedPaster);
            for (sizex j = 0; j < frames; ++j) {
                ASSERT_NEAR(pcm.at(j), expected[j], tolerance) << rate << " Hz, round " << round << ", frame " << j;
            }
        }
    }
}

// The differences and the search for steps in one pass, across the chunks it
// skips and the remainder after them.
TEST(ListSteps, ListsEveryNonZeroDifferenceInOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> in;
        float before;
        std::vector<float> amps;
        std::vector<int> at;
    } const cases[] = {
        {{}, 1, {}, {}},
        {{1}, 1, {}, {}},
        {{1.5f}, 1, {.5f}, {0}},
        {std::vector<float>(40, -0.0f), 0, {}, {}},  // -0 - 0 compares equal to 0
        {[] {
             std::vector<float> v(40, 0.0f);
             v[17] = 1;
             v[18] = 1;
             v[39] = 2;
             return v;
         }(),
         0,
         {1, -1, 2},
         {17, 19, 39}},
        {[&] {
             std::vector<float> v(20, 0.0f);
             v[5] = nan;
             return v;
         }(),
         0,
         {nan, nan},
         {5, 6}},
    };
    for (const Case& c : cases) {
        const sizex n = sizex(c.in.size());
        std::vector<float> amps(n);
        std::vector<int> at(n);
        const sizex found = kernels::listSteps(c.in.data(), c.before, amps.data(), at.data(), n);
        ASSERT_EQ(found, c.amps.size()) << n;
        for (sizex j = 0; j < found; ++j) {
            EXPECT_EQ(at[j], c.at[j]) << j;
            if (std::isnan(c.amps[j])) EXPECT_TRUE(std::isnan(amps[j])) << j;
            else EXPECT_EQ(amps[j], c.amps[j]) << j;
        }
    }
    // Every sample a step, past the chunk length.
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i + 1);
    std::vector<float> amps(100);
    std::vector<int> at(100);
    ASSERT_EQ(kernels::listSteps(ramp.data(), 0, amps.data(), at.data(), 100), 100u);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(at[j], j);
        EXPECT_EQ(amps[j], 1.0f);
    }
}

// The steps of a signal told by its runs: a run that goes on with the level
// before it is no step, whether it is the first or comes after an equal one;
// a NaN is one. Long enough for the vector passes.
TEST(ListRunSteps, ListsTheRunsThatChangeTheLevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto ramp = [](sizex n, float from) {
        std::vector<float> v(n);
        for (sizex k = 0; k < n; ++k) v[k] = from + float(k);
        return v;
    };
    const auto withValue = [](std::vector<float> v, sizex k, float value) {
        v[k] = value;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<float> values;
        float before;
    } const cases[] = {
        {"one run, no step", {2}, 2},
        {"one run, a step", {2}, 1},
        {"the first goes on", ramp(40, 1), 1},
        {"the first a step", ramp(40, 1), 0},
        {"an equal pair", withValue(ramp(40, 1), 20, 20), 1},
        {"an equal pair, the first a step", withValue(ramp(40, 1), 33, 33), -5},
        {"a NaN", withValue(ramp(40, 1), 9, nan), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = sizex(c.values.size());
        std::vector<int> ats(count);
        for (sizex k = 0; k < count; ++k) ats[k] = int(3 * k);
        std::vector<float> expectedAmps;
        std::vector<int> expectedAt;
        float before = c.before;
        for (sizex k = 0; k < count; ++k) {
            const float d = c.values[k] - before;
            if (d != 0.0f) {
                expectedAmps.push_back(d);
                expectedAt.push_back(ats[k]);
            }
            before = c.values[k];
        }
        std::vector<float> amps(count);
        std::vector<int> at(count);
        const sizex found = kernels::listRunSteps(c.values.data(), ats.data(), c.before, amps.data(), at.data(), count);
        ASSERT_EQ(found, expectedAmps.size());
        for (sizex j = 0; j < found; ++j) {
            EXPECT_EQ(at[j], expectedAt[j]) << j;
            if (std::isnan(expectedAmps[j])) EXPECT_TRUE(std::isnan(amps[j])) << j;
            else EXPECT_EQ(amps[j], expectedAmps[j]) << j;
        }
    }
}

}  // namespace
