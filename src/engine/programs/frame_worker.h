// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Runs a module program's frames on a thread of the instance's own, so that
// the host's audio thread never enters Python: a long call into C (which no
// interruption reaches before it returns) holds the worker, never the host.
// The audio thread hands a frame over (a copy of the note and the registers, the shape that
// plays), waits for it a bounded time and takes back what it changed, as if it
// had run the frame itself: with every frame back in time, a render is the
// same as one that runs its frames inline.
//
// A frame not back within the block's WAIT is late: the chip plays on with the
// registers it has, and the frame stays due. Until it comes, later tries of it
// find the worker busy and return at once, refused as a frame turned away at
// the gate is (docs/threads.md). The first try after it came takes its changes,
// if it is still the frame due; one that an event went ahead of (a note-on, a
// note-off) is given up, as the block loop gives up a frame held back too long.
// One WARN per program says that a frame was late.
//
// The instance's end waits for a frame at most STOP_BOUND: a frame still in a
// long call then is left to its worker, which ends by itself once it returns.
// All the worker touches is in a slot it co-owns, with the loader whose mark
// keeps the frame's program alive (its loader thread ends that program only
// once the frame is back: it holds the gate), and it holds the library's image
// mapped until it has ended (a dynamic-loader reference, let go last).
//
// The default program runs inline as ever: no hand-off, no system call.
// The hand-off takes no lock and allocates nothing: an atomic phase, a futex
// wake of the worker only while it sleeps, and a futex wait with a time limit
// only after a short spin. The worker takes on the scheduling policy of the
// thread it serves, where it may.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "chip/registers.h"
#include "programs/program.h"
#include "py/watchdog.h"
#include "util/cursor.h"

class FrameWorker {
public:
    using Clock = std::chrono::steady_clock;
    using Mark = std::atomic<const Program*>;
    // How long the audio thread waits for frames in one block, in all. The
    // watchdog interrupts a frame within a few milliseconds after its budget
    // (its first look, then its ticks): every frame it can stop is back within
    // twice the budget, so only a frame inside one long call into C (or a worker
    // denied the processor that long) is ever late. A block with such a frame
    // misses its period anyway; what matters is that it misses it by tens of
    // milliseconds, not by the call's seconds.
    static constexpr Clock::duration WAIT = 2 * Watchdog::FRAME_BUDGET;
    // How long the audio thread spins for a frame before it sleeps: most frames
    // take a few tens of microseconds. The worker spins as long for the next one,
    // while frames come that close together (a render faster than real time); a
    // host in real time asks once a block or less, and the worker sleeps at once.
    static constexpr Clock::duration SPIN = std::chrono::microseconds(50);
    // How long stop waits for a frame still running. Every frame the watchdog can
    // interrupt is back long before (sanitized builds included); one that is not
    // is in a long call into C, or waits for the lock that such a call holds, and
    // may stay there for hours: its worker is left to end by itself.
    static constexpr std::chrono::milliseconds STOP_BOUND{500};

    // mark: the loader's, holding the program of a frame handed over until the
    // frame is answered; co-owned by the worker (an aliasing pointer into the
    // loader keeps the loader too), so that it outlives a worker left running.
    explicit FrameWorker(std::shared_ptr<Mark> mark);
    ~FrameWorker() { stop(); }
    // Ends the thread, waiting for a frame still running at most STOP_BOUND; a
    // worker still in its frame then is left to end by itself (see above). The
    // mark is cleared once the frame is back. Idempotent.
    void stop() noexcept;
    FrameWorker(const FrameWorker&) = delete;
    FrameWorker& operator=(const FrameWorker&) = delete;

    // Workers that stop left running and that have not ended yet.
    static int stillRunning();

    // The rest is for the instance's audio thread (or its control thread while it does not render).
    // A new block: its frames may be waited for WAIT again.
    void newBlock() noexcept { _deadlineSet = false; }
    // The chip starts again: the frame still running is no longer wanted.
    void forget() noexcept { ++_epoch; }
    // Fires the sounding note's next frame, as fireNextFrame does; false, and
    // the frame still due, when it could not run (late() tells why).
    bool fireNext(Program& program, NoteContext& context, Registers& registers, EnvShape& envShape) noexcept;
    // Hands the sounding note's next frame to the worker and returns at once: for a frame due later in the
    // block than the render stands, with no event before it, so that the render runs on up to its frame
    // meanwhile. There fireNext takes its answer, waiting for it as for a frame of its own; what the frame
    // reads is what it would read there (nothing but events changes it). False, and nothing handed over, for
    // a program whose frames run inline and while the worker still has a frame.
    bool askAhead(Program& program, const NoteContext& context, const Registers& registers,
                  const EnvShape& envShape) noexcept;
    // Whether the last false of fireNext was a frame late, rather than turned away at the gate.
    bool late() const noexcept { return _late; }
    // When this block's wait ends: WAIT after the block's first wait began, frames' and a note's for its program alike.
    Clock::time_point blockDeadline() noexcept {
        if (!_deadlineSet) {
            _deadline = Clock::now() + WAIT;
            _deadlineSet = true;
        }
        return _deadline;
    }

private:
    enum Phase : int { IDLE, ASKED, RAN, REFUSED };
    // Which frame: a result is taken only for the frame it was asked for.
    struct Key {
        Program* program = nullptr;  // whose frames the worker runs while it is asked
        Frames::cursor onOrMax = 0;
        int noteFrame = 0, offFrameOrNeg = 0;
        unsigned epoch = 0;
        bool operator==(const Key&) const = default;
    };
    // The shape as the frame sees it, and whether it wrote one.
    class Shape : public EnvShape {
    public:
        void shapeChanged() override { changed = true; }
        bool changed = false;
    };
    // Everything the worker thread reads and writes, which it co-owns.
    struct Slot {
        explicit Slot(std::shared_ptr<Mark> theMark) : mark(std::move(theMark)) {}
        void run();
        void runFrame();

        const std::shared_ptr<Mark> mark;
        // IDLE and the results belong to the audio thread, ASKED to the worker. What changes at every frame,
        // both ways, lies in the phase's cache line: the frame (which, by whom) and the registers.
        alignas(64) std::atomic<int> phase{IDLE};
        int requester = 0;  // the audio thread's id, for its scheduling
        Key asked;
        Registers registers;
        static_assert(2 * sizeof(int) + sizeof(Key) + sizeof(Registers) <= 64);
        // The rest of the frame handed over: the audio thread's until ASKED, the worker's until it answers.
        // The frame indices in the context lag (it is copied only when anything else in it changed): a
        // frame has its own, from the key.
        alignas(64) NoteContext context;
        Shape shape;
        // Written only around a sleep, so that the two sides share this line without moving it.
        alignas(64) std::atomic<int> bell{
            0};  // the worker's futex: rung at a frame asked while it sleeps, and at the end
        std::atomic<bool> workerSleeps{false};
        std::atomic<bool> audioSleeps{false};
        std::atomic<bool> stopping{false};
        // The worker's own.
        alignas(64) int followed = 0;
        bool spinForNext = true;  // the last frame came within SPIN of the one before
        // The end, between the worker and stop: whether the worker is done, and
        // the image reference stop took for it when it left it running.
        alignas(64) std::mutex endMutex;
        std::condition_variable endCut;
        bool ended = false;     // guarded by endMutex
        void* image = nullptr;  // guarded by endMutex
    };

    // Hands the frame over: the slot is the worker's from here until it answers.
    void ask(const Key& key, Program& program, const NoteContext& context, const Registers& registers,
             const EnvShape& envShape) noexcept;
    // Waits for the asked frame until the block's deadline; whether it came.
    bool waitForFrame() noexcept;
    // What the frame that came changed, into the audio thread's registers.
    void take(Registers& registers, EnvShape& envShape) noexcept;
    // The answer is read: the frame's program is no longer the worker's.
    void answered() noexcept;

    const std::shared_ptr<Slot> _shared;  // the worker holds it too
    Slot& _slot;                          // the same, without a look at the owner on the audio thread's path
    Mark& _mark;                          // the slot's, which keeps it
    // The audio thread's own.
    alignas(64) unsigned _epoch = 0;
    bool _late = false;
    bool _ahead = false;  // the frame in the slot was asked ahead, and fireNext has not looked at it yet
    bool _deadlineSet = false;
    Clock::time_point _deadline;
    const Program* _warned = nullptr;
    std::thread _thread;  // last: it starts once the rest is built
};
