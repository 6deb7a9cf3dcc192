// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/env.h"

#include <gtest/gtest.h>

#include <vector>

#include "samples.h"

namespace {

// Compares the samples Env delivers with expected runs built from 32-step pieces: a fall, a rise
// or a held value, joined by the local operator+. At EP 1 a step lasts one sample, so a piece is
// also 32 samples. Env follows the EP in the shared Registers, while the shape is written to Env
// itself with changeShape after start. Each read moves the cursor on, so successive reads in a
// test continue one another.
std::vector<int> falling() {
    std::vector<int> v;
    for (int i = 31; i >= 0; --i) v.push_back(i);
    return v;
}
std::vector<int> rising() {
    std::vector<int> v;
    for (int i = 0; i < 32; ++i) v.push_back(i);
    return v;
}
std::vector<int> held(int value) { return std::vector<int>(32, value); }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EnvTest : public testing::Test {
protected:
    // config and registers come before env because members are initialised in the order of
    // declaration.
    Config config;
    Registers registers;
    Env env{config, registers};
};

TEST_F(EnvTest, PlaysCodeZeroBeforeAnyWrite) {
    env.start();
    EXPECT_EQ(env.shapeIndex(), 0);
    EXPECT_EQ(next(env, 96), falling() + held(0) + held(0));
}

TEST_F(EnvTest, ShapesAtEP1) {
    struct Case {
        int code;
        std::vector<int> first128;
    } const cases[] = {
        {8, falling() + falling() + falling() + falling()}, {9, falling() + held(0) + held(0) + held(0)},
        {10, falling() + rising() + falling() + rising()},  {11, falling() + held(31) + held(31) + held(31)},
        {12, rising() + rising() + rising() + rising()},    {13, rising() + held(31) + held(31) + held(31)},
        {14, rising() + falling() + rising() + falling()},  {15, rising() + held(0) + held(0) + held(0)},
    };
    for (const Case& c : cases) {
        env.start();
        env.changeShape(c.code);
        EXPECT_EQ(next(env, 128), c.first128) << "code " << c.code;
    }
}

TEST_F(EnvTest, CodesWithoutContinuePlayOnce) {
    for (int code = 0; code < 8; ++code) {
        env.start();
        env.changeShape(code);
        // The low two bits of these codes make no difference: 0 to 3 fall, 4 to 7 rise, and both
        // rest at 0 afterwards, even after a rise to 31.
        const std::vector<int> expected = (code < 4 ? falling() : rising()) + held(0);
        EXPECT_EQ(next(env, 64), expected) << "code " << code;
    }
}

TEST_F(EnvTest, RewritingTheShapeRestartsIt) {
    env.start();
    env.changeShape(8);
    EXPECT_EQ(next(env, 3), (std::vector<int>{31, 30, 29}));
    // The same code again is still a restart: the next sample is 31, not 28. Time runs on
    // regardless, hence cursor 6 after two reads of 3.
    env.changeShape(8);
    EXPECT_EQ(next(env, 3), (std::vector<int>{31, 30, 29}));
    EXPECT_EQ(env.cursor(), 6u);
    // Out of range, so it is clamped to 15, a rising shape that begins 0, 1.
    env.changeShape(99);
    EXPECT_EQ(env.shapeIndex(), 15);
    EXPECT_EQ(next(env, 2), (std::vector<int>{0, 1}));
}

TEST_F(EnvTest, NewEPAtTheNextBlock) {
    registers.setEP(3);
    env.start();
    env.changeShape(8);
    EXPECT_EQ(next(env, 5), (std::vector<int>{31, 31, 31, 30, 30}));
    registers.setEP(1);
    // Step 30 has already had 2 samples, more than the new length of 1, so it ends at once and 29
    // follows.
    EXPECT_EQ(next(env, 3), (std::vector<int>{29, 28, 27}));
}

TEST_F(EnvTest, CatchUpKeepsTimeWhileUnread) {
    env.start();
    env.changeShape(12);
    env.catchUp(100);
    // 100 = 3 * 32 + 4, so the fourth rise has reached value 4.
    EXPECT_EQ(next(env, 3), (std::vector<int>{4, 5, 6}));
}

TEST_F(EnvTest, ShapeTables) {
    struct Case {
        const Shape& shape;
        const char* label;
        // A sawtooth needs 32 steps and a triangle 64. A hold on the ramp's last value adds none,
        // but a hold on the opposite value needs one more step, hence 33.
        sizex length;
    } const cases[] = {
        {ENV_1000, "ENV_1000", 32}, {ENV_1001, "ENV_1001", 32}, {ENV_1010, "ENV_1010", 64}, {ENV_1011, "ENV_1011", 33},
        {ENV_1100, "ENV_1100", 32}, {ENV_1101, "ENV_1101", 32}, {ENV_1110, "ENV_1110", 64}, {ENV_1111, "ENV_1111", 33},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.shape.data().label(), c.label);
        EXPECT_EQ(c.shape.data().limit(), c.length) << c.label;
    }
}

}  // namespace
