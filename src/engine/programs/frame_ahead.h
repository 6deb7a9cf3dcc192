#pragma once
// A program frame fired before the block is rendered up to its frame, with the
// chip's registers and envelope shape as they are: no event comes between, so
// it reads what it would read there. What it changes is kept back until the
// render reaches its frame; a frame that changes nothing (most of a held
// note's, at high frame rates) needs no stop in the render at all.

#include "chip/state.h"
#include "programs/program.h"

class FrameAhead : private EnvShape {
public:
    // Fires the sounding note's next frame, as fireNextFrame does; false when the
    // program could not run it now, and then nothing has changed. After true,
    // pending() tells whether it changed the chip; the state keeps the registers
    // from before it until apply.
    bool fire(Program& program, State& state, const EnvShape& envShape) {
        return fireWith([&](State& s, EnvShape& e) { return fireNextFrame(program, s, e); }, state, envShape);
    }
    // The same, with fireNext(state, envShape) to fire it, as fireNextFrame does.
    template <class FireNext>
    bool fireWith(FireNext&& fireNext, State& state, const EnvShape& envShape) {
        _before = state.registers();
        changeShape(envShape.shapeIndex());  // the frame reads the shape that plays
        _shapeChanged = false;
        if (!fireNext(state, static_cast<EnvShape&>(*this))) return false;
        _after = state.registers();
        _pending = _shapeChanged || !(_after == _before);
        if (_pending) state.setRegisters(_before);
        return true;
    }
    bool pending() const { return _pending; }
    // What the frame changed, once the render has reached its frame.
    void apply(State& state, EnvShape& envShape) {
        if (!_pending) return;
        _pending = false;
        state.setRegisters(_after);
        // Even to the same code: a rewrite restarts the envelope.
        if (_shapeChanged) envShape.changeShape(shapeIndex());
    }

private:
    void shapeChanged() override { _shapeChanged = true; }

    State::Registers _before{}, _after{};
    bool _shapeChanged = false;
    bool _pending = false;
};
