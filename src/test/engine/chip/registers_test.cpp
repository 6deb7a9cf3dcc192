// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/registers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the limits, defaults and reset of Registers and the shape code kept by EnvShape. Setters
// clamp instead of refusing, and every changeShape call reports through the virtual shapeChanged,
// which this subclass counts. Env output restarts on such a write, so the number of calls matters
// as much as the stored code.
class CountingShape : public EnvShape {
public:
    void shapeChanged() override { ++changes; }
    int changes = 0;
};

struct RegistersTest : testing::Test {
    Registers registers;
    CountingShape shape;
};

TEST_F(RegistersTest, FreshRegistersAreAtTheirMinimum) {
    EXPECT_EQ(registers.TP(), 1);
    EXPECT_EQ(registers.NP(), 1);
    EXPECT_EQ(registers.EP(), 1);
    // The fixed level 0 reads as 1 on the 32-step scale: level5 is 2 * level4 + 1, which gives 31
    // for 15.
    EXPECT_EQ(registers.level5(), 1);
    EXPECT_FALSE(registers.toneFlag());
    EXPECT_FALSE(registers.noiseFlag());
    EXPECT_FALSE(registers.levelMode());
    EXPECT_EQ(shape.shapeIndex(), 0);
}

TEST_F(RegistersTest, SettersClampToTheRegisterBounds) {
    struct Case {
        // Pointers to members let one row pair a setter with its getter, so a new register needs
        // only more rows.
        void (Registers::*set)(int);
        const int& (Registers::*get)() const;
        int value, stored;
    } const cases[] = {
        {&Registers::setTP, &Registers::TP, 0, 1},     {&Registers::setTP, &Registers::TP, 5000, 4095},
        {&Registers::setTP, &Registers::TP, 284, 284}, {&Registers::setNP, &Registers::NP, 40, 31},
        {&Registers::setNP, &Registers::NP, -7, 1},    {&Registers::setEP, &Registers::EP, 70000, 65535},
        {&Registers::setEP, &Registers::EP, -3, 1},
    };
    for (const auto& c : cases) {
        (registers.*c.set)(c.value);
        EXPECT_EQ((registers.*c.get)(), c.stored) << c.value;
    }
    // Clamped to 0 and 15 before the conversion, hence 1 and 31.
    registers.setLevel4(-1);
    EXPECT_EQ(registers.level5(), 1);
    registers.setLevel4(16);
    EXPECT_EQ(registers.level5(), 31);
    shape.changeShape(99);
    EXPECT_EQ(shape.shapeIndex(), 15);
    shape.changeShape(-1);
    EXPECT_EQ(shape.shapeIndex(), 0);
    // Both calls counted, although their codes were out of range.
    EXPECT_EQ(shape.changes, 2);
}

TEST_F(RegistersTest, RewritingTheSameShapeStillNotifies) {
    shape.changeShape(8);
    shape.changeShape(8);
    // The first write changes the code, the second does not, and both must be reported: players
    // rely on it to restart the envelope.
    EXPECT_EQ(shape.changes, 2);
}

TEST_F(RegistersTest, QuietTurnsBothSourcesOffAtTheFixedLevelZeroAndKeepsThePeriods) {
    registers.setTP(300);
    registers.setNP(9);
    registers.setEP(77);
    registers.setLevel4(12);
    registers.setToneFlag(true);
    registers.setNoiseFlag(true);
    registers.setLevelMode(true);
    registers.quiet();
    // The periods 300, 9 and 77 survive; the level and the three flags are cleared.
    EXPECT_TRUE(registers.values() == (Registers::Values{300, 9, 77, 0, false, false, false}));
}

TEST(EnvShapeName, CodesWithoutContinuePlayAsHoldOrFlip) {
    // Indexed by code: 0 to 3 share the name of code 9, and 4 to 7 that of code 15.
    const std::string expected[16] = {"desc_hold", "desc_hold", "desc_hold", "desc_hold", "asc_flip", "asc_flip",
                                      "asc_flip",  "asc_flip",  "desc_saw",  "desc_hold", "desc_tri", "desc_flip",
                                      "asc_saw",   "asc_hold",  "asc_tri",   "asc_flip"};
    CountingShape shape;
    for (int code = 0; code < 16; ++code) {
        shape.changeShape(code);
        EXPECT_EQ(shape.envShapeName(), expected[code]) << code;
    }
}

}  // namespace
