// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The chip's generators as one mechanism: a counter stepping through a table
// of values, each held for a number of naive samples set by a period register.
// Shapes are built at library load and shared read-only by every instance; an
// Osc renders on the audio thread and allocates only when its buffer grows.

#include <cstdint>

#include "chip/node.h"

// A table of step values: steps 0 to _introLen - 1 play once, the rest loop.
class Shape {
public:
    Shape(const char* label, sizex limit, sizex introLen);

    sizex next(sizex index) const { return index == _last ? _introLen : index + 1; }
    // The index that `steps` calls of next lead to, in constant time.
    sizex advance(sizex index, std::uint64_t steps) const;
    const Buffer<int>& data() const { return _data; }

protected:
    Buffer<int> _data;

private:
    const sizex _introLen;
    const sizex _last;

    friend class Osc;
};

// Plays a shape at the rate of a live period register. Eager: the step size is
// retaken at every block, so the step under way stretches or shrinks. Lazy: it
// is retaken only when a step begins. A catch-up advances the position without
// writing samples; the block it passed is written only if somebody asks for it.
class Osc : public Node<int> {
public:
    Osc(sizex atomSize, const Registers& registers, const char* label, const Shape& shape, const int& period,
        bool eagerStepSize);

    void updateStepSize() { _stepSize = freshStepSize(); }
    // Naive samples per step at the register's value now.
    int stepSizeNow() const { return freshStepSize(); }
    // Restarts on the new shape at the next rendered sample; the cursor stays.
    void setShape(const Shape& shape) {
        _shape = &shape;
        startImpl();
    }
    void catchUp(Frames::cursor newCursor) override;
    // Renders up to newCursor straight into out (newCursor - cursor() samples),
    // sparing a consumer the copy; the node's own block is written only if
    // somebody asks for it, as after a catch-up.
    void renderInto(Frames::cursor newCursor, View<int> out);
    // As renderInto, the block as runs into out, begun for newCursor - cursor()
    // samples: at a cost per step of the shape, not per sample.
    void renderRunsInto(Frames::cursor newCursor, Runs<int>& out);

protected:
    void startImpl() override {
        _indexInShape = 0;
        _progress = 0;
    }
    void renderImpl() override;
    void writeSkipped() override;

private:
    // Where a block begins: enough to play it again.
    struct Phase {
        const Shape* shape;
        sizex indexInShape;
        int progress;
        int stepSize;
    };

    int freshStepSize() const { return int(_atomSize) * _period; }
    Phase phase() const { return {_shape, _indexInShape, _progress, _stepSize}; }
    void setPhase(const Phase& p) {
        _indexInShape = p.indexInShape;
        _progress = p.progress;
        _stepSize = p.stepSize;
    }
    // One block of n samples from p with the register's step size `fresh`;
    // writes them to out unless out is null.
    void play(Phase& p, int fresh, sizex n, View<int>* out) const;
    // As play, the block as runs into out; a step to an equal value makes no run.
    void playRuns(Phase& p, int fresh, sizex n, Runs<int>& out) const;
    // Advances by count samples without writing them, recording the block passed over.
    void pass(sizex count);

    const sizex _atomSize;
    const Shape* _shape;
    const int& _period;
    const bool _eagerStepSize;
    sizex _indexInShape;
    int _progress;
    int _stepSize;

    // The block the latest catch-up passed over, while it has not been written.
    Phase _skippedFrom;
    int _skippedFresh = 0;
    sizex _skippedCount = 0;
    bool _skipped = false;
};
