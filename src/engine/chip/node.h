// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The pull model of the signal chain. A node owns a buffer and a cursor, the
// position up to which it has rendered; a consumer asks it to render up to a
// cursor and it renders exactly the samples in between, once, and hands back
// a view of them. All naive nodes of an instance share one position between
// rendering steps (the instance catches up those nobody pulled), so every
// node's internal state follows time whether or not its output is read.
// Audio thread only; buffers grow to the largest step and are then reused.

#include <algorithm>

#include "chip/runs.h"
#include "chip/registers.h"
#include "util/cursor.h"
#include "util/buf.h"

class Maskable {
public:
    virtual ~Maskable() = default;
    // Renders up to newCursor as a render would, for nobody to read.
    virtual void catchUp(Frames::cursor newCursor) = 0;
};

template <typename T>
class Node : public Maskable {
public:
    Node(const char* label, const Registers& registers);
    ~Node() override;

    void start() {
        _cursor = 0;
        startImpl();
    }
    // Nobody reads a catch-up, so a long span goes in steps of at most
    // CATCH_UP_STEP samples rather than into a buffer as long as the span.
    void catchUp(Frames::cursor newCursor) override {
        while (newCursor > _cursor) step(std::min<Frames::cursor>(newCursor - _cursor, CATCH_UP_STEP));
    }
    // The samples of the latest step; no step, and the previous block comes back.
    View<T> render(Frames::cursor newCursor);
    // As render, but an empty view when there is no progress.
    View<T> renderNew(Frames::cursor newCursor) {
        if (newCursor == _cursor) {
            _buf.setLimit(0);
            return _buf;
        }
        return render(newCursor);
    }
    Frames::cursor cursor() const { return _cursor; }

    static constexpr sizex CATCH_UP_STEP = sizex(1) << 16;

protected:
    virtual void startImpl() = 0;
    // On entry the buffer's limit n >= 1 and _cursor is still the old position c:
    // write exactly n samples for positions c to c + n - 1, pulling inputs with
    // render(c + n); never change _cursor.
    virtual void renderImpl() = 0;
    // Called by render when no step takes place, for a node whose catch-up
    // skipped writing the block it now has to hand out.
    virtual void writeSkipped() {}

    // One step of count samples; a count beyond a buffer's reach throws
    // std::length_error (and a failed allocation std::bad_alloc) before anything changes.
    void step(Frames::cursor count);

    Frames::cursor _cursor;
    Buffer<T> _buf;
    const Registers& _registers;
};

// A node that can also hand on a block as its runs (chip/runs.h), at a cost per
// change of its signal rather than per sample. Either way of rendering moves
// the same state on; after a block handed on as runs, a render that finds no
// progress writes that block's samples from them, as after a sample step.
template <typename T>
class RunNode : public Node<T> {
public:
    RunNode(const char* label, const char* atLabel, const char* valueLabel, const Registers& registers)
        : Node<T>(label, registers), _runs(atLabel, valueLabel) {}

    // As renderNew, with the block as runs: empty (length 0) when newCursor is
    // not beyond the cursor. A block longer than an int reaches throws
    // std::length_error before anything changes.
    const Runs<T>& renderRuns(Frames::cursor newCursor);
    // Whether the next block costs less as runs than as samples, by the
    // registers as they stand; either way gives the same signal.
    virtual bool runsPay() const { return true; }

protected:
    // On entry _runs is begun for n >= 1 samples and _cursor is still the old
    // position c: push the runs of positions c to c + n - 1, pulling inputs up
    // to c + n; never change _cursor.
    virtual void renderRunsImpl(sizex n) = 0;
    // The sample rendering, under renderImpl's contract.
    virtual void renderSamples() = 0;

    void renderImpl() final {
        _runsUnwritten = false;
        renderSamples();
    }
    void writeSkipped() override;

    Runs<T> _runs;

private:
    bool _runsUnwritten = false;
};
