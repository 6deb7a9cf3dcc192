// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/default_program.h"

#include <gtest/gtest.h>

namespace {

// Runs DefaultProgram frame by frame through fireNextFrame and checks what it leaves in the
// registers. The context carries the note events into the program, and the registers outlive each
// call, so a test can preset values and see which ones a frame overwrites. NullShape fills the
// envelope shape parameter and ignores changes.
class NullShape : public EnvShape {
public:
    void shapeChanged() override {}
};

struct DefaultProgramTest : testing::Test {
    // Declared first, so destroyed last: ends the capture that TearDown starts.
    struct EndCapture {
        ~EndCapture() { testing::internal::GetCapturedStderr(); }
    } endCapture;
    Config config;
    NoteContext context;
    Registers registers;
    NullShape shape;
    DefaultProgram program{config};

    // Runs before the members are destroyed, so the capture is open when program's destructor
    // logs. A test must have ended its own capture by then, since gtest allows one stderr capture
    // at a time.
    void TearDown() override { testing::internal::CaptureStderr(); }  // swallow the deletion line
};

TEST_F(DefaultProgramTest, FrequencyIsEqualTempered) {
    EXPECT_FLOAT_EQ(program.freq(69), 440);
    EXPECT_FLOAT_EQ(program.freq(81), 880);
    EXPECT_FLOAT_EQ(program.freq(57), 220);
    EXPECT_FLOAT_EQ(program.rate(), 50);
}

TEST_F(DefaultProgramTest, ToneAtTheNotesPitch) {
    struct Case {
        int note, TP;
    } const cases[] = {{69, 284}, {127, 10}, {23, 4050}, {22, 4095}, {0, 4095}};
    // TP falls as the pitch rises: note 23 still fits with 4050, while 22 and 0 both stop at the
    // ceiling of 4095.
    for (const auto& c : cases) {
        context.noteOn(0, c.note, 100);
        fireNextFrame(program, context, registers, shape);
        EXPECT_EQ(registers.TP(), c.TP) << c.note;
    }
}

TEST_F(DefaultProgramTest, SquareAtLevel13UntilTheFirstFrameAfterRelease) {
    // The first frame must clear these two flags but leave NP and EP as they are.
    registers.setNoiseFlag(true);
    registers.setLevelMode(true);
    registers.setNP(7);
    registers.setEP(99);
    testing::internal::CaptureStderr();
    context.noteOn(0, 69, 100);
    fireNextFrame(program, context, registers, shape);
    EXPECT_TRUE(registers.toneFlag());
    EXPECT_FALSE(registers.noiseFlag());
    EXPECT_FALSE(registers.levelMode());
    // Level 13 reads as 27 on the five-bit scale: 2 * 13 + 1.
    EXPECT_EQ(registers.level5(), 27);
    fireNextFrame(program, context, registers, shape);
    EXPECT_TRUE(registers.toneFlag());
    context.noteOff(100, 69);
    fireNextFrame(program, context, registers, shape);
    EXPECT_FALSE(registers.toneFlag());
    // Set by hand, so a program that cleared the flag in each frame after release would be caught.
    registers.setToneFlag(true);
    fireNextFrame(program, context, registers, shape);  // later frames change nothing
    EXPECT_TRUE(registers.toneFlag());
    EXPECT_EQ(registers.NP(), 7);
    EXPECT_EQ(registers.EP(), 99);
    testing::internal::GetCapturedStderr();
}

TEST_F(DefaultProgramTest, ReleaseBeforeTheFirstFrameSilencesInTheSameCall) {
    testing::internal::CaptureStderr();
    context.noteOn(0, 69, 100);
    context.noteOff(0, 69);
    fireNextFrame(program, context, registers, shape);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(registers.toneFlag());
    EXPECT_EQ(registers.TP(), 284);
}

TEST(DefaultProgram, DestructionIsLogged) {
    Config config;
    testing::internal::CaptureStderr();
    { DefaultProgram program(config); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG program Deleting a DefaultProgram.\n");
}

}  // namespace
