// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A program frame fired before the block is rendered up to its frame, with the
// chip's registers and envelope shape as they are: no event comes between, so
// it reads what it would read there. What it changes is kept back until the
// render reaches its frame; a frame that changes nothing (most of a held
// note's, at high frame rates) needs no stop in the render at all.

#include "chip/registers.h"
#include "programs/program.h"

class FrameAhead : private EnvShape {
public:
    // Fires the sounding note's next frame, as fireNextFrame does; false when the
    // program could not run it now, and then nothing has changed. After true,
    // pending() tells whether it changed the chip; registers keeps the values
    // from before it until apply.
    bool fire(Program& program, NoteContext& context, Registers& registers, const EnvShape& envShape) {
        return fireWith([&](NoteContext& c, Registers& r, EnvShape& e) { return fireNextFrame(program, c, r, e); },
                        context, registers, envShape);
    }
    // The same, with fireNext(context, registers, envShape) to fire it, as fireNextFrame does.
    template <class FireNext>
    bool fireWith(FireNext&& fireNext, NoteContext& context, Registers& registers, const EnvShape& envShape) {
        _before = registers.values();
        changeShape(envShape.shapeIndex());  // the frame reads the shape that plays
        _shapeChanged = false;
        if (!fireNext(context, registers, static_cast<EnvShape&>(*this))) return false;
        _after = registers.values();
        _pending = _shapeChanged || !(_after == _before);
        if (_pending) registers.setValues(_before);
        return true;
    }
    bool pending() const { return _pending; }
    // What the frame changed, once the render has reached its frame.
    void apply(Registers& registers, EnvShape& envShape) {
        if (!_pending) return;
        _pending = false;
        registers.setValues(_after);
        // Even to the same code: a rewrite restarts the envelope.
        if (_shapeChanged) envShape.changeShape(shapeIndex());
    }

private:
    void shapeChanged() override { _shapeChanged = true; }

    Registers::Values _before{}, _after{};
    bool _shapeChanged = false;
    bool _pending = false;
};
