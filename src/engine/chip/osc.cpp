// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/osc.h"

#include "util/kernels.h"

#include <algorithm>
#include <cassert>

// introLen may equal limit - 1 at most: the loop is then the last step alone, and the shape holds
// that value for good.
Shape::Shape(const char* label, sizex limit, sizex introLen)
    : _data(label, limit), _introLen(introLen), _last(limit - 1) {
    const bool loopIsNotEmpty = introLen < limit;
    assert(loopIsNotEmpty);
}

// Uses up the intro first, then wraps the rest by the loop's length. With _introLen 2 and _last 4,
// 5 steps from index 1 go 2, 3, 4, 2, 3: one step reaches the loop, and 2 + 4 % 3 = 3.
sizex Shape::advance(sizex index, std::uint64_t steps) const {
    if (index < _introLen) {
        if (steps < _introLen - index) return index + sizex(steps);
        steps -= _introLen - index;
        index = _introLen;
    }
    const std::uint64_t loopLen = std::uint64_t(_last) - _introLen + 1;
    return _introLen + sizex((index - _introLen + steps) % loopLen);
}

Osc::Osc(sizex atomSize, const Registers& registers, const char* label, const Shape& shape, const int& period,
         bool eagerStepSize)
    : Node<int>(label, registers),
      _atomSize(atomSize),
      _shape(&shape),
      _period(period),
      _eagerStepSize(eagerStepSize),
      _indexInShape(0),
      _progress(0),
      _stepSize(0),
      _skippedFrom(phase()) {}

// Finishes the step under way, plays the whole steps that fit, then begins the one that crosses
// the block's end. endOfStep is where the current step ends, counted from the block's start. With
// progress 3 of 5, a lazy fresh size of 4 and n = 9, steps begin at 2 and 6, endOfStep ends at 10
// and progress becomes 9 - 10 + 4 = 3.
TOBRELUND_KERNEL void Osc::play(Phase& p, int fresh, sizex n, View<int>* out) const {
    const Shape& shape = *p.shape;
    const int* values = shape._data.begin(0);
    if (_eagerStepSize || p.progress == 0) p.stepSize = fresh;
    // A block leaves progress below the step size, so this happens when an eager step size has
    // shrunk to or below what was already played; the step then ends at once.
    if (p.progress >= p.stepSize) {
        p.indexInShape = shape.next(p.indexInShape);
        p.progress = 0;
    }
    // 64 bits, so that the step past the block's end cannot wrap.
    std::uint64_t endOfStep = std::uint64_t(p.stepSize - p.progress);
    sizex i = 0;
    if (endOfStep <= n) {
        // The lazy step under way has kept its old size up to its end; the steps after it take the
        // register's.
        if (!_eagerStepSize) p.stepSize = fresh;
        const std::uint64_t stepSize = std::uint64_t(p.stepSize);
        if (!out) {
            // One step begins at endOfStep and one more for each full stepSize left, so the cost
            // does not grow with n.
            const std::uint64_t steps = 1 + (n - endOfStep) / stepSize;
            p.indexInShape = shape.advance(p.indexInShape, steps);
            endOfStep += steps * stepSize;
        } else {
            kernels::fill(out->begin(i), values[p.indexInShape], sizex(endOfStep) - i);
            i = sizex(endOfStep);
            p.indexInShape = shape.next(p.indexInShape);
            endOfStep += stepSize;
            if (stepSize == 1) {
                // One sample per step: the output is the table itself, copied in runs.
                while (i < n) {
                    // A last step that loops onto itself would otherwise be copied one sample at a
                    // time.
                    if (p.indexInShape == shape._last && shape._introLen == shape._last) {
                        kernels::fill(out->begin(i), values[p.indexInShape], n - i);
                        break;
                    }
                    const sizex run = std::min(n - i, shape._last - p.indexInShape + 1);
                    out->fill(i, i + run, values + p.indexInShape);
                    i += run;
                    p.indexInShape += run;
                    if (p.indexInShape > shape._last) p.indexInShape = shape._introLen;
                }
                // The step at indexInShape begins exactly at n, which makes progress 0 below.
                endOfStep = std::uint64_t(n) + 1;
            } else if (stepSize == 2) {
                // Noise at NP 1: each table value twice, copied in runs up to the table's end.
                sizex steps = (n - i) / 2;
                int* const to = out->begin(0);
                while (steps) {
                    const sizex run = std::min(steps, shape._last - p.indexInShape + 1);
                    const int* const from = values + p.indexInShape;
                    int* const at = to + i;
                    for (sizex k = 0; k < run; ++k) at[2 * k] = at[2 * k + 1] = from[k];
                    i += 2 * run;
                    steps -= run;
                    p.indexInShape += run;
                    if (p.indexInShape > shape._last) p.indexInShape = shape._introLen;
                }
                endOfStep = std::uint64_t(i) + 2;
            } else {
                while (endOfStep <= n) {
                    kernels::fill(out->begin(i), values[p.indexInShape], sizex(endOfStep) - i);
                    i = sizex(endOfStep);
                    p.indexInShape = shape.next(p.indexInShape);
                    endOfStep += stepSize;
                }
            }
        }
    }
    // The start of the step that runs on past the block; nothing is left to write when a step
    // ended exactly at n.
    if (out) kernels::fill(out->begin(i), values[p.indexInShape], n - i);
    // The current step began at endOfStep - stepSize, so this is how much of it has been played.
    // Signed, because endOfStep is beyond n.
    p.progress = int(std::int64_t(n) - std::int64_t(endOfStep) + p.stepSize);
}

// Inlined into its one caller, where the phase stays in registers: read back
// from memory, its fields' separate stores would stall a wider read every block.
[[gnu::always_inline]] inline void Osc::playRuns(Phase& p, int fresh, sizex n, Runs<int>& out) const {
    const Shape& shape = *p.shape;
    const int* const values = shape._data.begin(0);
    // The first steps as in play.
    if (_eagerStepSize || p.progress == 0) p.stepSize = fresh;
    if (p.progress >= p.stepSize) {
        p.indexInShape = shape.next(p.indexInShape);
        p.progress = 0;
    }
    std::uint64_t endOfStep = std::uint64_t(p.stepSize - p.progress);
    int* const at = out.ats();
    int* const value = out.values();
    int last = values[p.indexInShape];
    // The first run begins at 0 whatever the phase, so a block has at least one.
    at[0] = 0;
    value[0] = last;
    sizex count = 1;
    if (endOfStep <= n) {
        if (!_eagerStepSize) p.stepSize = fresh;
        const std::uint64_t stepSize = std::uint64_t(p.stepSize);
        // A shape whose last step loops onto itself holds that value for good:
        // the steps after it pass in one go.
        const sizex holdsAt = shape._introLen == shape._last ? shape._last : SIZEX_NEG;
        // Strictly below n: a step that begins at n belongs to the next block and must not leave a
        // run in this one.
        while (endOfStep < n && p.indexInShape != holdsAt) {
            p.indexInShape = shape.next(p.indexInShape);
            const int v = values[p.indexInShape];
            at[count] = int(endOfStep);
            value[count] = v;
            // The entry is written in any case and kept only if the value changed; otherwise the
            // next step overwrites it. Values 1, 1, 0 in steps of 4 leave runs at 0 and 8.
            count += v != last;
            last = v;
            endOfStep += stepSize;
        }
        if (endOfStep <= n) {
            // Held, or a step that begins just past the block.
            const std::uint64_t steps = 1 + (n - endOfStep) / stepSize;
            p.indexInShape = shape.advance(p.indexInShape, steps);
            endOfStep += steps * stepSize;
        }
    }
    out.setCount(count);
    p.progress = int(std::int64_t(n) - std::int64_t(endOfStep) + p.stepSize);
}

void Osc::renderImpl() {
    // This block is written now, so an older one passed over must not be replayed into _buf later.
    _skipped = false;
    Phase p = phase();
    View<int> out = _buf;
    play(p, freshStepSize(), _buf.limit(), &out);
    setPhase(p);
}

void Osc::catchUp(Frames::cursor newCursor) {
    // In steps, so that the count stays within 32 bits; each step costs the same, however long.
    while (newCursor > _cursor) pass(sizex(std::min<Frames::cursor>(newCursor - _cursor, CATCH_UP_STEP)));
}

// The phase and the step size are recorded before the position moves. The size has to be kept as
// well, since the register may change before the block is replayed. After a long catch-up only the
// latest piece can be replayed.
void Osc::pass(sizex count) {
    _skippedFrom = phase();
    _skippedFresh = freshStepSize();
    _skippedCount = count;
    _skipped = true;
    Phase p = phase();
    play(p, _skippedFresh, _skippedCount, nullptr);
    setPhase(p);
    _cursor += count;
}

void Osc::renderInto(Frames::cursor newCursor, View<int> out) {
    if (newCursor <= _cursor) {
        // No progress: out gets the latest block, which render first writes if it was only passed
        // over.
        out.fill(render(newCursor).begin(0));
        return;
    }
    const bool outHoldsTheSpan = newCursor - _cursor == out.limit();
    assert(outHoldsTheSpan);
    pass(out.limit());
    // Plays from a copy, so that _skippedFrom still marks the block's start if writeSkipped needs
    // it later.
    Phase p = _skippedFrom;
    play(p, _skippedFresh, _skippedCount, &out);
}

void Osc::writeSkipped() {
    if (!_skipped) return;
    _skipped = false;
    _buf.setLimit(_skippedCount);
    View<int> out = _buf;
    // Replays into _buf only; the oscillator's own position has already moved past this block and
    // stays.
    play(_skippedFrom, _skippedFresh, _skippedCount, &out);
}

void Osc::renderRunsInto(Frames::cursor newCursor, Runs<int>& out) {
    if (newCursor <= _cursor) {
        out.fromSamples(render(newCursor).begin(0));
        return;
    }
    const bool outHoldsTheSpan = newCursor - _cursor == out.length();
    assert(outHoldsTheSpan);
    // As pass, but the block is played once, as runs, rather than passed and played again.
    _skippedFrom = phase();
    _skippedFresh = freshStepSize();
    _skippedCount = out.length();
    // The node's own samples remain unwritten, so a later render at this position replays them
    // from the phase above.
    _skipped = true;
    Phase p = phase();
    playRuns(p, _skippedFresh, _skippedCount, out);
    setPhase(p);
    _cursor += _skippedCount;
}
