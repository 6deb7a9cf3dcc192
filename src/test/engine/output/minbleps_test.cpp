// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/minbleps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config/config.h"

namespace {

// The result is the smallest power of two that is at least the requested size, and never below 2:
// 0 and 1 both give 2, 5 gives 8, 40001 gives 65536, and an exact power such as 65536 comes back
// unchanged.
TEST(MinBLEPs, EvenFftSize) {
    struct Case {
        sizex minSize, size;
    } const cases[] = {
        {0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {40001, 65536}, {65536, 65536}, {1u << 31, 1u << 31}};
    for (const auto& c : cases) EXPECT_EQ(getEvenFftSize(c.minSize), c.size) << c.minSize;
}

// The whole log is compared as one string, so adding, renaming or reordering a buffer in the
// constructor breaks this test. The inner braces end the table's life before the capture is read,
// which brings the destruction lines into it.
TEST(MinBLEPs, ConstructionLogsEachStepInOrder) {
    const Config config;
    testing::internal::CaptureStderr();
    { const MinBLEPTable table(config); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG buf Creating Buffer: _minBLEPs\n"
              "DEBUG buf Creating Buffer: _minBLEPRows\n"
              "DEBUG output Creating 1000 minBLEPs.\n"
              "DEBUG output For transition 0.100 using filter order: 40\n"
              "DEBUG buf Creating Buffer: accumulator\n"
              "DEBUG buf Creating Buffer: sinc\n"
              "DEBUG buf Destroying Buffer: sinc\n"
              "DEBUG buf Resizing accumulator to: 65536\n"
              "DEBUG buf Creating Buffer: fftAppliance\n"
              "DEBUG buf Destroying Buffer: fftAppliance\n"
              "DEBUG buf Resizing _minBLEPs to: 65536\n"
              "DEBUG buf Resizing _minBLEPRows to: 80088\n"
              "DEBUG output Finished creating minBLEPs.\n"
              "DEBUG buf Destroying Buffer: accumulator\n"
              "DEBUG buf Destroying Buffer: _minBLEPRows\n"
              "DEBUG buf Destroying Buffer: _minBLEPs\n");
}

// One instance serves the whole suite, so the table is built once. The tests only read it and must
// not depend on their order.
class DefaultTable : public testing::Test {
protected:
    static void SetUpTestSuite() { minBLEPs = new MinBLEPs(Config(), 44100); }
    static void TearDownTestSuite() {
        delete minBLEPs;
        minBLEPs = nullptr;
    }
    static MinBLEPs* minBLEPs;
};

MinBLEPs* DefaultTable::minBLEPs = nullptr;

TEST_F(DefaultTable, RatioAndSizeFollowTheConfiguration) {
    // 44100 host frames over 250000 naive samples per second is .1764.
    EXPECT_DOUBLE_EQ(minBLEPs->ratio(), .1764);
    EXPECT_EQ(minBLEPs->minBLEPCount(), 1000u);
    EXPECT_EQ(minBLEPs->table().limit(), 65536u);
}

TEST_F(DefaultTable, AnotherRateSharesTheTable) {
    const MinBLEPs other(minBLEPs->shared(), Config(), 48000);
    EXPECT_DOUBLE_EQ(other.ratio(), .192);
    // Comparing addresses rather than contents shows that the table is shared, since an equal copy
    // would fail here.
    EXPECT_EQ(other.table().begin(0), minBLEPs->table().begin(0));
    EXPECT_EQ(other.rows(), minBLEPs->rows());
}

// Phases 0 to 1000 of the interleaved table, each with zeros before it and after it to a whole row;
// 65536 entries make phases up to 535 one tap longer than the rest.
TEST_F(DefaultTable, RowsHoldEachPhaseThenZeros) {
    const View<float> table = minBLEPs->table();
    // The last entry is 65535 = 535 + 65 * 1000, so phase 535 still gets a tap at t = 65, while
    // phase 536 would need entry 65536 and stops at 65 taps.
    struct Case {
        sizex phase, taps;
    } const cases[] = {{0, 66}, {1, 66}, {535, 66}, {536, 65}, {999, 65}, {1000, 65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        const float* const row = minBLEPs->rows() + c.phase * MinBLEPTable::ROW_STRIDE;
        // The cast comes before the minus because t is unsigned. For phases above 0 these entries
        // are also the tail of the previous row.
        for (sizex t = 1; t <= MinBLEPTable::ROW_LEAD; ++t) ASSERT_EQ(row[-int(t)], 0.0f) << -int(t);
        for (sizex t = 0; t < c.taps; ++t) ASSERT_EQ(row[t], table.at(c.phase + t * 1000)) << t;
        for (sizex t = c.taps; t < MinBLEPTable::ROW_STRIDE; ++t) ASSERT_EQ(row[t], 0.0f) << t;
    }
}

// Entries 1000 apart are one host period apart, so these are the values a step takes on successive
// frames when it falls exactly on one.
TEST_F(DefaultTable, PhaseZeroAtWholeHostPeriods) {
    const View<float> table = minBLEPs->table();
    struct Case {
        sizex period;
        double value, tolerance;
    } const cases[] = {{0, 0, 1e-7},   {1, 4.8e-4, .05e-4}, {2, 3.4e-2, .05e-2}, {3, .33, .005},
                       {4, 1.0, .005}, {5, 1.17, .005},     {6, .87, .005},      {7, 1.05, .005}};
    for (const auto& c : cases) EXPECT_NEAR(table.at(c.period * 1000), c.value, c.tolerance) << c.period;
    // A step on a host sample contributes almost nothing to that sample.
    EXPECT_LT(std::fabs(table.at(0)), 1e-7);
    // Then it rings down towards 1.
    for (sizex period = 20; period < 65; ++period) EXPECT_NEAR(table.at(period * 1000), 1, .01) << period;
}

TEST_F(DefaultTable, PeakAndSettledValue) {
    const View<float> table = minBLEPs->table();
    sizex peakIndex = 0;
    for (sizex k = 1; k < table.limit(); ++k) {
        if (table.at(k) > table.at(peakIndex)) peakIndex = k;
    }
    EXPECT_NEAR(table.at(peakIndex), 1.22, .01);
    EXPECT_NEAR(peakIndex / 1000.0, 4.7, .05);
    // The paster continues with exactly 1 after the last tap, so this remainder bounds the jump
    // there.
    EXPECT_NEAR(table.at(table.limit() - 1), 1 + 6e-6, .5e-6);
}

}  // namespace
