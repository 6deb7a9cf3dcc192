// A frame fired before the render reaches it keeps what it changes until then.
#include "programs/frame_ahead.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class CountingShape : public EnvShape {
public:
    void shapeChanged() override { ++changes; }
    int changes = 0;
};

// A program whose frame is a function of the test's; it may refuse to run.
class ScriptedProgram : public Program {
public:
    ScriptedProgram(const Config& config, std::function<void(State&, EnvShape&)> frame, bool refuses = false)
        : Program(config), _frame(std::move(frame)), _refuses(refuses) {}
    float rate() const override { return 1000; }
    void fire(int, int, State& state, EnvShape& envShape) override { _frame(state, envShape); }
    bool tryFire(int noteFrame, int offFrameOrNeg, State& state, EnvShape& envShape) override {
        if (_refuses) return false;
        fire(noteFrame, offFrameOrNeg, state, envShape);
        return true;
    }

private:
    const std::function<void(State&, EnvShape&)> _frame;
    const bool _refuses;
};

TEST(FrameAhead, KeepsWhatTheFrameChangedUntilApplied) {
    const Config config;
    struct Case {
        const char* what;
        std::function<void(State&, EnvShape&)> frame;
        bool refuses;
        bool pending;
        int shapeChanges;  // at apply
    } const cases[] = {
        {"sets every register as it was", [](State& s, EnvShape&) {
             s.setTP(100);
             s.setLevel4(9);
             s.setToneFlag(true);
         },
         false, false, 0},
        {"changes the tone period", [](State& s, EnvShape&) { s.setTP(101); }, false, true, 0},
        {"turns the noise on", [](State& s, EnvShape&) { s.setNoiseFlag(true); }, false, true, 0},
        {"rewrites the shape that plays", [](State&, EnvShape& e) { e.changeShape(e.shapeIndex()); }, false, true, 1},
        {"cannot run now", [](State& s, EnvShape&) { s.setTP(200); }, true, false, 0},
    };
    for (const Case& c : cases) {
        State state(config);
        state.setTP(100);
        state.setLevel4(9);
        state.setToneFlag(true);
        CountingShape shape;
        shape.changeShape(10);
        shape.changes = 0;
        const State::Registers before = state.registers();
        ScriptedProgram program(config, c.frame, c.refuses);
        FrameAhead ahead;

        EXPECT_EQ(ahead.fire(program, state, shape), !c.refuses) << c.what;
        EXPECT_EQ(state.noteFrame(), c.refuses ? 0 : 1) << c.what;  // a refused frame is still due
        EXPECT_EQ(ahead.pending(), c.pending) << c.what;
        // Until the render reaches the frame, the chip plays on as before it.
        EXPECT_TRUE(state.registers() == before) << c.what;
        EXPECT_EQ(shape.changes, 0) << c.what;

        ahead.apply(state, shape);
        EXPECT_FALSE(ahead.pending()) << c.what;
        State expected(config);
        expected.setRegisters(before);
        if (!c.refuses) {
            CountingShape scratch;
            c.frame(expected, scratch);
        }
        EXPECT_TRUE(state.registers() == expected.registers()) << c.what;
        EXPECT_EQ(shape.changes, c.shapeChanges) << c.what;
        EXPECT_EQ(shape.shapeIndex(), 10) << c.what;
    }
}

}  // namespace
