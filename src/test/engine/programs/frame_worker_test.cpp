// SPDX-License-Identifier: GPL-2.0-or-later
// Frames handed to the frame worker: what comes back, when, and for which frame.
#include "programs/frame_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;

class NullShape : public EnvShape {
public:
    void shapeChanged() override {}
};

// A module program's stand-in: its frame may be held (a long call) or refused (the gate taken); it
// writes the frame's indices into registers, so that a result tells which frame it was.
class HeldProgram : public Program {
public:
    explicit HeldProgram(const Config& config, const char* name = "held") : Program(config), _name(name) {}
    float rate() const override { return 50; }
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
              EnvShape& envShape) override {
        ran.fetch_add(1);
        alpha = context.alpha();
        bend = context.bend();
        thread = std::this_thread::get_id();
        while (hold.load()) std::this_thread::sleep_for(1ms);
        registers.setTP(100 + noteFrame);
        registers.setNP(10 + offFrameOrNeg);
        if (noteFrame == 0) envShape.changeShape(12);
    }
    bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                 EnvShape& envShape) override {
        if (refuses) return false;
        fire(noteFrame, offFrameOrNeg, context, registers, envShape);
        return true;
    }
    const char* moduleName() const override { return _name; }

    std::atomic<bool> hold{false};
    bool refuses = false;
    std::atomic<int> ran{0};
    std::thread::id thread;
    double alpha = 0, bend = 0;  // as the last frame saw them

private:
    const char* const _name;
};

class InlineProgram : public HeldProgram {
public:
    using HeldProgram::HeldProgram;
    const char* moduleName() const override { return nullptr; }
};

struct Fixture {
    Fixture() { context.noteOn(0, 69, 100); }
    // Tries the due frame once a block until it runs, for at most a second.
    bool fireWithin(Program& program) {
        for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until;) {
            worker.newBlock();
            if (worker.fireNext(program, context, registers, shape)) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    const Config config;
    const std::shared_ptr<FrameWorker::Mark> mark = std::make_shared<FrameWorker::Mark>(nullptr);
    FrameWorker worker{mark};
    NoteContext context;
    Registers registers;
    NullShape shape;
};

TEST(FrameWorker, RunsAModuleProgramsFrameOnItsThreadAndTheDefaultInline) {
    Fixture f;
    HeldProgram module(f.config);
    ASSERT_TRUE(f.worker.fireNext(module, f.context, f.registers, f.shape));
    EXPECT_NE(module.thread, std::this_thread::get_id());
    EXPECT_EQ(f.registers.TP(), 100);
    EXPECT_EQ(f.shape.shapeIndex(), 12);  // the shape the frame wrote
    EXPECT_EQ(f.context.noteFrame(), 1);
    EXPECT_EQ(f.mark->load(), nullptr);

    InlineProgram builtIn(f.config);
    ASSERT_TRUE(f.worker.fireNext(builtIn, f.context, f.registers, f.shape));
    EXPECT_EQ(builtIn.thread, std::this_thread::get_id());
    EXPECT_EQ(f.registers.TP(), 101);
}

TEST(FrameWorker, ARefusedFrameIsNotLate) {
    Fixture f;
    HeldProgram module(f.config);
    module.refuses = true;
    EXPECT_FALSE(f.worker.fireNext(module, f.context, f.registers, f.shape));
    EXPECT_FALSE(f.worker.late());
    EXPECT_EQ(f.context.noteFrame(), 0);
    EXPECT_EQ(f.mark->load(), nullptr);
}

// A frame held past the wait: the chip keeps its registers, the frame stays due and is refused at
// once while it runs; when it comes it is taken if still the frame due, and asked again otherwise.
TEST(FrameWorker, ALateFrameIsTakenWhenItComesIfStillDue) {
    const struct Case {
        const char* what;
        bool noteOff;  // went ahead of the late frame
        bool restart;  // the chip started again meanwhile
        int ran;       // frames the program ran in all
        int np;        // 10 + the off frame the taken result was for
    } cases[] = {
        {"still due", false, false, 1, 9},
        {"a note-off went ahead", true, false, 2, 10},
        {"the chip started again", false, true, 2, 9},
    };
    for (const Case& c : cases) {
        Fixture f;
        HeldProgram module(f.config);
        f.registers.setTP(555);
        module.hold = true;
        EXPECT_FALSE(f.worker.fireNext(module, f.context, f.registers, f.shape)) << c.what;
        EXPECT_TRUE(f.worker.late()) << c.what;
        EXPECT_EQ(f.registers.TP(), 555) << c.what;
        EXPECT_EQ(f.context.noteFrame(), 0) << c.what;
        EXPECT_EQ(f.mark->load(), &module) << c.what;  // its program is kept while the frame runs
        f.worker.newBlock();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(f.worker.fireNext(module, f.context, f.registers, f.shape)) << c.what;
        EXPECT_TRUE(f.worker.late()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, FrameWorker::WAIT / 2) << c.what << ": no wait while late";
        if (c.noteOff) f.context.noteOff(1, 69);
        if (c.restart) f.worker.forget();
        module.hold = false;
        ASSERT_TRUE(f.fireWithin(module)) << c.what;
        EXPECT_EQ(module.ran.load(), c.ran) << c.what;
        EXPECT_EQ(f.registers.TP(), 100) << c.what;
        EXPECT_EQ(f.registers.NP(), c.np) << c.what;
        EXPECT_EQ(f.context.noteFrame(), 1) << c.what;
        EXPECT_EQ(f.mark->load(), nullptr) << c.what;
    }
}

// Each frame sees the note as it is when it is handed over, though the
// worker's copy is refreshed only when something a frame reads changed: a
// control port's value to its sign, a controller, between any two frames.
TEST(FrameWorker, EachFrameSeesTheNoteAsItIsWhenHandedOver) {
    Fixture f;
    HeldProgram module(f.config);
    const float half = 0.5f, minusZero = -0.0f;
    const struct {
        const float* port;  // null: not connected, 0
        double alpha, bend;
    } frames[] = {{&half, 0.5, 0},       {&half, 0.5, 0}, {nullptr, 0.0, 0}, {&minusZero, -0.0, 0},
                  {&minusZero, -0.0, 2}, {&half, 0.5, 2}, {&half, 0.5, 2}};
    for (const auto& frame : frames) {
        f.context.setControls(frame.port, nullptr);
        f.context.setBend(frame.bend);
        const int noteFrame = f.context.noteFrame();
        ASSERT_TRUE(f.worker.fireNext(module, f.context, f.registers, f.shape));
        EXPECT_EQ(f.registers.TP(), 100 + noteFrame);
        EXPECT_EQ(module.alpha, frame.alpha) << noteFrame;
        EXPECT_EQ(std::signbit(module.alpha), std::signbit(frame.alpha)) << noteFrame;
        EXPECT_EQ(module.bend, frame.bend) << noteFrame;
    }
}

// A frame asked ahead runs while the caller goes on; the next fireNext for
// that very frame takes its answer (waiting for it as for its own), one for
// another frame (the chip started again meanwhile) asks again. Nothing is
// asked ahead of a frame still running, nor for a program that runs inline.
TEST(FrameWorker, AFrameAskedAheadIsTakenByTheNextTryOfThatFrame) {
    for (const bool restart : {false, true}) {
        Fixture f;
        HeldProgram module(f.config);
        f.registers.setTP(555);
        module.hold = true;
        ASSERT_TRUE(f.worker.askAhead(module, f.context, f.registers, f.shape));
        EXPECT_EQ(f.registers.TP(), 555);
        EXPECT_EQ(f.context.noteFrame(), 0);
        EXPECT_EQ(f.mark->load(), &module);
        EXPECT_FALSE(f.worker.askAhead(module, f.context, f.registers, f.shape));  // the worker is busy
        while (module.ran.load() == 0) std::this_thread::sleep_for(1ms);
        if (restart) f.worker.forget();
        module.hold = false;
        f.worker.newBlock();
        ASSERT_TRUE(f.fireWithin(module)) << restart;
        EXPECT_EQ(module.ran.load(), restart ? 2 : 1) << restart;
        EXPECT_EQ(f.registers.TP(), 100) << restart;
        EXPECT_EQ(f.shape.shapeIndex(), 12) << restart;
        EXPECT_EQ(f.context.noteFrame(), 1) << restart;
        EXPECT_EQ(f.mark->load(), nullptr) << restart;
        InlineProgram builtIn(f.config);
        EXPECT_FALSE(f.worker.askAhead(builtIn, f.context, f.registers, f.shape));
    }
}

}  // namespace
