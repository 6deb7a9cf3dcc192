// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/noise.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "samples.h"

namespace {

// Checks the precomputed noise table and the Noise node that plays it. The table tests look at its
// length, its beginning and the statistics of its runs; the node tests then use the copy made
// here, or values known from its beginning, as the expected output. Each table value lasts 2 * NP
// samples, so the tests convert between sample and value positions with that factor.
std::vector<int> table() {
    const Buffer<int>& data = YM2149_NOISE.data();
    std::vector<int> v(data.limit());
    for (sizex i = 0; i < data.limit(); ++i) v[i] = data.at(i);
    return v;
}

TEST(YM2149Noise, RegisterIsMaximalLength) {
    const YM2149Noise::LFSR lfsr;
    // The mask has bits 16 and 13 set, and 131071 is 2^17 - 1, the number of nonzero states of a
    // 17-bit register.
    EXPECT_EQ(lfsr._mask, 0x12000);
    EXPECT_EQ(lfsr._size, 131071u);
    EXPECT_EQ(YM2149_NOISE.data().limit(), 131071u);
    EXPECT_STREQ(YM2149_NOISE.data().label(), "NOISE");
}

TEST(YM2149Noise, SequenceBegins) {
    const std::vector<int> v = table();
    const std::vector<int> expected = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + sizex(expected.size())), expected);
}

// A maximal-length sequence of degree 17, complemented: 2^(15 - k) runs of each
// value for every length k up to 15, one run of 16 ones and one of 17 zeros.
TEST(YM2149Noise, RunLengthsOfAMaximalSequence) {
    const std::vector<int> v = table();
    // Start at a change, so that no run is split by the wrap.
    sizex start = 1;
    while (v[start] == v[start - 1]) ++start;
    // The walk below goes once round the table from start, wrapping by the modulo; i counts the
    // values visited, and the inner loop checks it too, so the last run cannot go on into a second
    // round.
    std::map<std::pair<int, int>, int> runs;  // (value, length) -> count
    int ones = 0;
    sizex i = 0;
    while (i < v.size()) {
        const int value = v[(start + i) % v.size()];
        int length = 0;
        while (i < v.size() && v[(start + i) % v.size()] == value) ++length, ++i;
        ++runs[{value, length}];
        if (value) ones += length;
    }
    // One less than half of 2^17: the complemented sequence has 65535 ones and 65536 zeros.
    EXPECT_EQ(ones, 65535);
    std::map<std::pair<int, int>, int> expected;
    // Length 1 occurs 16384 times for each value, length 15 once.
    for (int k = 1; k <= 15; ++k) expected[{0, k}] = expected[{1, k}] = 1 << (15 - k);
    expected[{1, 16}] = 1;
    expected[{0, 17}] = 1;
    EXPECT_EQ(runs, expected);
}

class NoiseTest : public testing::Test {
protected:
    Config config;
    Registers registers;
};

TEST_F(NoiseTest, EachValueLastsTwiceNP) {
    const std::vector<int> values = table();
    for (int NP : {1, 31}) {
        registers.setNP(NP);
        Noise noise(config, registers);
        noise.start();
        const std::vector<int> got = next(noise, 2 * NP * 40);
        // At NP 31 a value lasts 62 samples, so sample 62 is the first of values[1].
        for (sizex i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], values[i / (2 * NP)]) << "NP " << NP << " at " << i;
    }
}

TEST_F(NoiseTest, FirstSamplesAtNP1) {
    Noise noise(config, registers);
    noise.start();
    std::vector<int> expected(30, 1);
    // Values 0 and 14 of the table are zeros; at 2 samples each they cover samples 0, 1, 28 and
    // 29.
    expected[0] = expected[1] = expected[28] = expected[29] = 0;
    EXPECT_EQ(next(noise, 30), expected);
}

TEST_F(NoiseTest, RepeatsAfter131071Values) {
    Noise noise(config, registers);
    noise.start();
    const std::vector<int> first = next(noise, 64);
    // 2 * 131071 samples are one full round at NP 1, so the cursor stands at the start of the
    // table again, although 64 samples were read before.
    noise.catchUp(2 * 131071);
    EXPECT_EQ(next(noise, 64), first);
}

TEST_F(NoiseTest, NewNPWaitsForTheNextValue) {
    registers.setNP(2);
    Noise noise(config, registers);
    noise.start();
    EXPECT_EQ(next(noise, 1), (std::vector<int>{0}));
    registers.setNP(1);
    // Value 0 keeps its 4 samples; the ones that follow last 2.
    EXPECT_EQ(next(noise, 7), (std::vector<int>{0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(NoiseTest, PlaysAnyShape) {
    class Alternating : public Shape {
    public:
        // Two steps and no intro, so the pair repeats from its first step.
        Alternating() : Shape("alt", 2, 0) {
            _data.put(0, 1);
            _data.put(1, 0);
        }
    } const shape;
    Noise noise(config, registers, shape);
    noise.start();
    EXPECT_EQ(next(noise, 6), (std::vector<int>{1, 1, 0, 0, 1, 1}));
}

}  // namespace
