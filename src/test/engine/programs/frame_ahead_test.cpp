// SPDX-License-Identifier: GPL-2.0-or-later
// A frame fired before the render reaches it keeps what it changes until then.
#include "programs/frame_ahead.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Tests that a program's frame can be computed early without being heard early. Each case fires
// one frame through FrameAhead, checks that the registers and the envelope shape are still as
// before, then applies it and compares with the same frame run directly. The counting shape stands
// in for the playing one and records change notifications, because rewriting a shape with its own
// index restarts it without altering any value one could compare.
class CountingShape : public EnvShape {
public:
    void shapeChanged() override { ++changes; }
    int changes = 0;
};

// A program whose frame is a function of the test's; it may refuse to run.
class ScriptedProgram : public Program {
public:
    ScriptedProgram(const Config& config, std::function<void(Registers&, EnvShape&)> frame, bool refuses = false)
        : Program(config), _frame(std::move(frame)), _refuses(refuses) {}
    float rate() const override { return 1000; }
    void fire(int, int, const NoteContext&, Registers& registers, EnvShape& envShape) override {
        _frame(registers, envShape);
    }
    bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                 EnvShape& envShape) override {
        // Refuses before the frame function runs, so nothing has been touched.
        if (_refuses) return false;
        fire(noteFrame, offFrameOrNeg, context, registers, envShape);
        return true;
    }

private:
    const std::function<void(Registers&, EnvShape&)> _frame;
    const bool _refuses;
};

TEST(FrameAhead, KeepsWhatTheFrameChangedUntilApplied) {
    const Config config;
    // Pending depends on the outcome, not on the calls made: setting registers to the values they
    // already hold leaves nothing to apply, while rewriting the same shape does count as a change.
    struct Case {
        const char* what;
        std::function<void(Registers&, EnvShape&)> frame;
        bool refuses;
        bool pending;
        int shapeChanges;  // at apply
    } const cases[] = {
        {"sets every register as it was",
         [](Registers& s, EnvShape&) {
             s.setTP(100);
             s.setLevel4(9);
             s.setToneFlag(true);
         },
         false, false, 0},
        {"changes the tone period", [](Registers& s, EnvShape&) { s.setTP(101); }, false, true, 0},
        {"turns the noise on", [](Registers& s, EnvShape&) { s.setNoiseFlag(true); }, false, true, 0},
        {"rewrites the shape that plays", [](Registers&, EnvShape& e) { e.changeShape(e.shapeIndex()); }, false, true,
         1},
        {"cannot run now", [](Registers& s, EnvShape&) { s.setTP(200); }, true, false, 0},
    };
    for (const Case& c : cases) {
        NoteContext context;
        Registers registers;
        registers.setTP(100);
        registers.setLevel4(9);
        registers.setToneFlag(true);
        CountingShape shape;
        shape.changeShape(10);
        // The setup's own shape change must not be counted.
        shape.changes = 0;
        // A copy, so later changes to the registers cannot reach it.
        const Registers::Values before = registers.values();
        ScriptedProgram program(config, c.frame, c.refuses);
        FrameAhead ahead;

        EXPECT_EQ(ahead.fire(program, context, registers, shape), !c.refuses) << c.what;
        EXPECT_EQ(context.noteFrame(), c.refuses ? 0 : 1) << c.what;  // a refused frame is still due
        EXPECT_EQ(ahead.pending(), c.pending) << c.what;
        // Until the render reaches the frame, the chip plays on as before it.
        EXPECT_TRUE(registers.values() == before) << c.what;
        EXPECT_EQ(shape.changes, 0) << c.what;

        // Called for cases with nothing pending too, where it must change nothing.
        ahead.apply(registers, shape);
        EXPECT_FALSE(ahead.pending()) << c.what;
        // The expected result comes from running the frame on a second register set that starts
        // from the same values; the scratch shape keeps that run out of the count. A refused frame
        // is not run, so there the tone period stays 100, not 200.
        Registers expected;
        expected.setValues(before);
        if (!c.refuses) {
            CountingShape scratch;
            c.frame(expected, scratch);
        }
        EXPECT_TRUE(registers.values() == expected.values()) << c.what;
        EXPECT_EQ(shape.changes, c.shapeChanges) << c.what;
        EXPECT_EQ(shape.shapeIndex(), 10) << c.what;
    }
}

}  // namespace
