// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/note_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "util/logqueue.h"

namespace {

// Feeds note events to a NoteContext and checks the two frame numbers a program would read from
// it. The first counts frames since the note-on, starting at 0; the second is -1 until a matching
// note-off and then counts from 0 as well. fire() advances both, so the expected pairs depend on
// how many times it runs and not on the times passed to noteOn and noteOff.
struct NoteContextTest : testing::Test {
    NoteContext context;

    // The frame a program would see now, which then runs.
    std::pair<int, int> fire() {
        // Both are read before frameDone() counts the frame, so the first call after a note-on
        // gives 0 and not 1.
        const std::pair<int, int> frame{context.noteFrame(), context.offFrameOrNeg()};
        context.frameDone();
        return frame;
    }
};

TEST_F(NoteContextTest, FramesCountFromNoteOnAndFromRelease) {
    testing::internal::CaptureStderr();
    context.noteOn(100, 60, 90);
    fire();
    fire();
    context.noteOff(900, 60);
    EXPECT_EQ(fire(), std::make_pair(2, 0));
    EXPECT_EQ(fire(), std::make_pair(3, 1));
    LogQueue::flush();  // the audio thread's lines go out through the queue
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG chip ON 100 60 90\nDEBUG chip OFF 900 60\n");
    EXPECT_EQ(context.onOrMax(), 100u);
    EXPECT_EQ(context.velocity(), 90);
}

TEST_F(NoteContextTest, NoteOffsForOtherNotesOrNoNoteAreIgnoredSilently) {
    testing::internal::CaptureStderr();
    context.noteOff(5, 60);  // before any note
    context.noteOn(10, 60, 1);
    context.noteOff(20, 62);
    EXPECT_EQ(fire(), std::make_pair(0, -1));
    context.reset();
    // reset() has ended note 60, so this late note-off must add no OFF line to the log.
    context.noteOff(30, 60);
    LogQueue::flush();  // the audio thread's lines go out through the queue
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG chip ON 10 60 1\n");
    EXPECT_EQ(context.onOrMax(), Frames::CURSOR_MAX);
}

TEST_F(NoteContextTest, NewNoteRestartsFramesAndOrphansTheOldNoteOff) {
    context.noteOn(0, 60, 100);
    fire();
    fire();
    context.noteOn(50, 64, 0);  // velocity 0 is an ordinary note-on
    EXPECT_EQ(context.velocity(), 0);
    EXPECT_EQ(fire(), std::make_pair(0, -1));
    context.noteOff(60, 60);
    EXPECT_EQ(fire(), std::make_pair(1, -1));
}

TEST_F(NoteContextTest, SecondNoteOffMovesTheReleasePoint) {
    context.noteOn(0, 60, 100);
    context.noteOff(10, 60);
    fire();
    fire();
    context.noteOff(20, 60);
    // Two frames ran after the first release, so the second number would be 2 here if the later
    // note-off had not restarted it.
    EXPECT_EQ(fire(), std::make_pair(2, 0));
}

TEST_F(NoteContextTest, ResetEndsTheNoteAndKeepsTheControllers) {
    EXPECT_EQ(context.onOrMax(), Frames::CURSOR_MAX);  // none yet
    context.setBend(-2);
    context.noteOn(7, 60, 100);
    context.reset();
    EXPECT_EQ(context.onOrMax(), Frames::CURSOR_MAX);
    EXPECT_EQ(context.bend(), -2);
}

TEST_F(NoteContextTest, ControlPortsAreClampedAndReadAsZeroUnconnectedOrNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float low = -3, high = 2.5f, half = .5f;
    struct Case {
        const float* port;
        double read;
    } const cases[] = {{nullptr, 0}, {&nan, 0}, {&low, -1}, {&high, 1}, {&half, .5}};
    for (const Case& c : cases) {
        context.setControls(c.port, &half);
        EXPECT_EQ(context.alpha(), c.read);
        EXPECT_EQ(context.beta(), .5);
    }
}

}  // namespace
