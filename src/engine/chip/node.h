#pragma once
// The pull model of the signal chain. A node owns a buffer and a cursor, the
// position up to which it has rendered; a consumer asks it to render up to a
// cursor and it renders exactly the samples in between, once, and hands back
// a view of them. All naive nodes of an instance share one position between
// rendering steps (the instance catches up those nobody pulled), so every
// node's internal state follows time whether or not its output is read.
// Audio thread only; buffers grow to the largest step and are then reused.

#include <algorithm>

#include "util/cursor.h"
#include "chip/state.h"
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
    Node(const char* label, const State& state);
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
    const State& _state;
};
