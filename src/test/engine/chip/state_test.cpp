/*
 * Checks the chip's register state, the note and frame counters kept beside it, and the envelope
 * shape base class. Setters clamp what they are given, so a register read back is always within
 * its bounds. A note-on starts the frame count at 0, a matching note-off marks the release, and
 * frameDone() moves on by one frame. The shape is an object of its own here, not tied to the
 * state.
 */
#include "chip/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/logqueue.h"

namespace {

// Counts the notifications that changeShape() sends to a derived class.
class CountingShape : public EnvShape {
public:
    void shapeChanged() override { ++changes; }
    int changes = 0;
};

struct StateTest : testing::Test {
    Config config;
    State state{config};
    CountingShape shape;

    // The frame a program would see now, which then runs.
    std::pair<int, int> fire() {
        // Both numbers are read before frameDone(), because a program sees its frame's number
        // while the frame runs.
        const std::pair<int, int> frame{state.noteFrame(), state.offFrameOrNeg()};
        state.frameDone();
        return frame;
    }
};

TEST_F(StateTest, FreshStateHasMinimumRegistersAndNoNote) {
    EXPECT_EQ(state.TP(), 1);
    EXPECT_EQ(state.NP(), 1);
    EXPECT_EQ(state.EP(), 1);
    EXPECT_EQ(state.level5(), 1);
    EXPECT_FALSE(state.toneFlag());
    EXPECT_FALSE(state.noiseFlag());
    EXPECT_FALSE(state.levelMode());
    EXPECT_EQ(shape.shapeIndex(), 0);
    EXPECT_EQ(state.onOrMax(), Frames::CURSOR_MAX);
}

TEST_F(StateTest, SettersClampToTheRegisterBounds) {
    // Pointers to members let one loop cover the setters and getters of TP, NP and EP. TP is kept
    // within 1 to 4095, NP within 1 to 31 and EP within 1 to 65535.
    struct Case {
        void (State::*set)(int);
        const int& (State::*get)() const;
        int value, stored;
    } const cases[] = {
        {&State::setTP, &State::TP, 0, 1},         {&State::setTP, &State::TP, 5000, 4095},
        {&State::setTP, &State::TP, 284, 284},     {&State::setNP, &State::NP, 40, 31},
        {&State::setNP, &State::NP, -7, 1},        {&State::setEP, &State::EP, 70000, 65535},
        {&State::setEP, &State::EP, -3, 1},
    };
    for (const auto& c : cases) {
        (state.*c.set)(c.value);
        EXPECT_EQ((state.*c.get)(), c.stored) << c.value;
    }
    // Level 0 to 15 is stored on the 32-step scale as twice the level plus 1, so the clamped ends
    // read back as 1 and 31.
    state.setLevel4(-1);
    EXPECT_EQ(state.level5(), 1);
    state.setLevel4(16);
    EXPECT_EQ(state.level5(), 31);
    shape.changeShape(99);
    EXPECT_EQ(shape.shapeIndex(), 15);
    shape.changeShape(-1);
    EXPECT_EQ(shape.shapeIndex(), 0);
    EXPECT_EQ(shape.changes, 2);
}

TEST_F(StateTest, RewritingTheSameShapeStillNotifies) {
    shape.changeShape(8);
    shape.changeShape(8);
    EXPECT_EQ(shape.changes, 2);
}

// Two frames run before the release, so the first one after it is frame 2 of the note and frame 0
// of the release. Until a release the second number is negative.
TEST_F(StateTest, FramesCountFromNoteOnAndFromRelease) {
    testing::internal::CaptureStderr();
    state.noteOn(100, 60, 90);
    fire();
    fire();
    state.noteOff(900, 60);
    EXPECT_EQ(fire(), std::make_pair(2, 0));
    EXPECT_EQ(fire(), std::make_pair(3, 1));
    // Must come before the captured text is read, or the lines could still be in the queue.
    LogQueue::flush();  // the audio thread's lines go out through the queue
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG chip ON 100 60 90\nDEBUG chip OFF 900 60\n");
    EXPECT_EQ(state.onOrMax(), 100u);
    EXPECT_EQ(state.velocity(), 90);
}

// Only the accepted note-on may leave a log line. Note 62 is not the one sounding, so the release
// frame stays -1, and after reset() there is no note left to release.
TEST_F(StateTest, NoteOffsForOtherNotesOrNoNoteAreIgnoredSilently) {
    testing::internal::CaptureStderr();
    state.noteOff(5, 60);  // before any note
    state.noteOn(10, 60, 1);
    state.noteOff(20, 62);
    EXPECT_EQ(fire(), std::make_pair(0, -1));
    state.reset();
    state.noteOff(30, 60);
    LogQueue::flush();  // the audio thread's lines go out through the queue
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG chip ON 10 60 1\n");
    EXPECT_EQ(state.onOrMax(), Frames::CURSOR_MAX);
}

// The late note-off for 60 does not release note 64: the frame count goes on to 1 with no release.
TEST_F(StateTest, NewNoteRestartsFramesAndOrphansTheOldNoteOff) {
    state.noteOn(0, 60, 100);
    fire();
    fire();
    state.noteOn(50, 64, 0);  // velocity 0 is an ordinary note-on
    EXPECT_EQ(state.velocity(), 0);
    EXPECT_EQ(fire(), std::make_pair(0, -1));
    state.noteOff(60, 60);
    EXPECT_EQ(fire(), std::make_pair(1, -1));
}

// The first note-off comes before any frame, so frames 0 and 1 are already release frames. The
// second makes frame 2 the new release frame 0, where it would otherwise have been 2.
TEST_F(StateTest, SecondNoteOffMovesTheReleasePoint) {
    state.noteOn(0, 60, 100);
    state.noteOff(10, 60);
    fire();
    fire();
    state.noteOff(20, 60);
    EXPECT_EQ(fire(), std::make_pair(2, 0));
}

// reset() drops the note, so onOrMax() is back at CURSOR_MAX, while TP and the tone flag keep
// their values.
TEST_F(StateTest, ResetKeepsRegistersAndShape) {
    state.setTP(300);
    state.setToneFlag(true);
    shape.changeShape(12);
    state.noteOn(7, 60, 100);
    state.reset();
    EXPECT_EQ(state.TP(), 300);
    EXPECT_TRUE(state.toneFlag());
    EXPECT_EQ(shape.shapeIndex(), 12);
    EXPECT_EQ(state.onOrMax(), Frames::CURSOR_MAX);
}

// Codes 0 to 3 share the name of code 9, and codes 4 to 7 that of code 15.
TEST(EnvShapeName, CodesWithoutContinuePlayAsHoldOrFlip) {
    const std::string expected[16] = {"desc_hold", "desc_hold", "desc_hold", "desc_hold", "asc_flip",  "asc_flip",
                                      "asc_flip",  "asc_flip",  "desc_saw",  "desc_hold", "desc_tri",  "desc_flip",
                                      "asc_saw",   "asc_hold",  "asc_tri",   "asc_flip"};
    CountingShape shape;
    for (int code = 0; code < 16; ++code) {
        shape.changeShape(code);
        EXPECT_EQ(shape.envShapeName(), expected[code]) << code;
    }
}

}  // namespace
