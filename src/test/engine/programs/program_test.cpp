#include "programs/default_program.h"

#include <gtest/gtest.h>

namespace {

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
    State state{config};
    NullShape shape;
    DefaultProgram program{config};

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
    for (const auto& c : cases) {
        state.noteOn(0, c.note, 100);
        fireNextFrame(program, state, shape);
        EXPECT_EQ(state.TP(), c.TP) << c.note;
    }
}

TEST_F(DefaultProgramTest, SquareAtLevel13UntilTheFirstFrameAfterRelease) {
    state.setNoiseFlag(true);
    state.setLevelMode(true);
    state.setNP(7);
    state.setEP(99);
    testing::internal::CaptureStderr();
    state.noteOn(0, 69, 100);
    fireNextFrame(program, state, shape);
    EXPECT_TRUE(state.toneFlag());
    EXPECT_FALSE(state.noiseFlag());
    EXPECT_FALSE(state.levelMode());
    EXPECT_EQ(state.level5(), 27);
    fireNextFrame(program, state, shape);
    EXPECT_TRUE(state.toneFlag());
    state.noteOff(100, 69);
    fireNextFrame(program, state, shape);
    EXPECT_FALSE(state.toneFlag());
    state.setToneFlag(true);
    fireNextFrame(program, state, shape);  // later frames change nothing
    EXPECT_TRUE(state.toneFlag());
    EXPECT_EQ(state.NP(), 7);
    EXPECT_EQ(state.EP(), 99);
    testing::internal::GetCapturedStderr();
}

TEST_F(DefaultProgramTest, ReleaseBeforeTheFirstFrameSilencesInTheSameCall) {
    testing::internal::CaptureStderr();
    state.noteOn(0, 69, 100);
    state.noteOff(0, 69);
    fireNextFrame(program, state, shape);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(state.toneFlag());
    EXPECT_EQ(state.TP(), 284);
}

TEST(DefaultProgram, DestructionIsLogged) {
    Config config;
    testing::internal::CaptureStderr();
    { DefaultProgram program(config); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG program Deleting a DefaultProgram.\n");
}

}  // namespace
