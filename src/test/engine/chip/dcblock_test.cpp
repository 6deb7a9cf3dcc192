// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/dcblock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Runs DCBlock in place on generated float buffers and measures what comes out: its gain at two
// frequencies, how fast a DC step dies away, and how block cuts, reset and the off switch affect
// the samples. gainDb compares the level before and after the filter, while the later tests
// compare whole buffers for exact equality. A DCBlock carries state from one process call to the
// next, so the tests build a new one wherever they need silence as the past.
const int RATES[] = {22050, 44100, 48000, 96000, 192000};

std::vector<float> sine(double freq, int rate, double seconds) {
    std::vector<float> x(size_t(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    return x;
}

// from must lie below x.size(): at the end the division would be 0 / 0.
double rms(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

// The settled gain over the last two seconds of four, whole periods of both tones.
double gainDb(double freq, int rate) {
    std::vector<float> x = sine(freq, rate, 4);
    // Taken before process overwrites x. Both levels come from the same second half, so the 0.5
    // amplitude of the sine cancels out of the ratio.
    const double in = rms(x, x.size() / 2);
    DCBlock dcBlock(true, rate);
    dcBlock.process(x.data(), sizex(x.size()));
    return 20 * std::log10(rms(x, x.size() / 2) / in);
}

TEST(DCBlock, CornerAtThreeHertzAndTheLowestToneKept) {
    for (const int rate : RATES) {
        SCOPED_TRACE(rate);
        // Half power is 10 * log10(0.5), about -3.01 dB, which is what defines the corner.
        EXPECT_NEAR(gainDb(DCBlock::CORNER_HZ, rate), -3.01, 0.02);
        const double lowestTone = gainDb(30.5, rate);  // 2 MHz / (16 * 4095)
        EXPECT_LT(-lowestTone, 0.1);
        EXPECT_GT(-lowestTone, 0.0);  // a filter is there
    }
}

// A unit step of DC from silence: the stated settling time, 80 dB within half a second.
TEST(DCBlock, AStepsDCFallsBelowATenThousandthWithinHalfASecond) {
    for (const int rate : RATES) {
        SCOPED_TRACE(rate);
        std::vector<float> x(size_t(rate), 1.0f);
        DCBlock dcBlock(true, rate);
        dcBlock.process(x.data(), sizex(x.size()));
        EXPECT_GT(x[0], 0.999f);  // the step itself passes
        for (size_t i = size_t(rate) / 2; i < x.size(); ++i) ASSERT_LT(std::abs(x[i]), 1e-4f) << i;
    }
}

// A decay towards DC ends in exact zeros, never in subnormal numbers.
TEST(DCBlock, ALongDecayEndsInZerosWithoutSubnormals) {
    std::vector<float> x(10 * 44100, 1.0f);
    DCBlock dcBlock(true, 44100);
    dcBlock.process(x.data(), sizex(x.size()));
    for (const float s : x) ASSERT_NE(std::fpclassify(s), FP_SUBNORMAL);
    EXPECT_EQ(x.back(), 0.0f);
}

// A square with an offset, level steps and a burst.
std::vector<float> busy() {
    // Example: sample 3001 lies in an even stretch of 50 (-0.1) and in the burst (+0.05 * 1), so
    // it is -0.05.
    std::vector<float> x(20000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = ((i / 50) % 2 ? 0.3f : -0.1f) + (i > 9000 ? 0.4f : 0) + (i % 3000 < 40 ? 0.05f * float(i % 7) : 0);
    return x;
}

TEST(DCBlock, OutputDoesNotDependOnBlockSizes) {
    std::vector<float> expected = busy();
    DCBlock whole(true, 44100);
    whole.process(expected.data(), sizex(expected.size()));
    // Sizes are used in rotation. The 0 in the last list checks that an empty call changes
    // nothing; b still advances past it, so the loop ends.
    for (const auto& sizes : std::vector<std::vector<sizex>>{{1}, {7}, {64}, {1000}, {1, 0, 7, 64, 256, 1000}}) {
        SCOPED_TRACE(sizes[0]);
        std::vector<float> x = busy();
        DCBlock dcBlock(true, 44100);
        for (size_t at = 0, b = 0; at < x.size(); ++b) {
            // The last block is cut to what is left: 20000 samples in blocks of 64 end with one of
            // 32.
            const sizex n = std::min<sizex>(sizes[b % sizes.size()], sizex(x.size() - at));
            dcBlock.process(x.data() + at, n);
            at += n;
        }
        ASSERT_EQ(x, expected);
    }
}

TEST(DCBlock, ResetForgetsThePast) {
    std::vector<float> fresh = busy(), reused = busy();
    DCBlock a(true, 48000), b(true, 48000);
    a.process(fresh.data(), sizex(fresh.size()));
    std::vector<float> before(500, 0.7f);
    b.process(before.data(), sizex(before.size()));
    b.reset();
    b.process(reused.data(), sizex(reused.size()));
    EXPECT_EQ(reused, fresh);
}

TEST(DCBlock, OffLeavesEverySampleAsItIs) {
    std::vector<float> x = busy();
    DCBlock dcBlock(false, 44100);
    dcBlock.process(x.data(), sizex(x.size()));
    EXPECT_EQ(x, busy());
}

}  // namespace
