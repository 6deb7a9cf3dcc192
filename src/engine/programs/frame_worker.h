#pragma once
// Runs a module program's frames on a thread of the instance's own, so that
// the host's audio thread never enters Python: a long call into C (which no
// interruption reaches before it returns) holds the worker, never the host.
// The audio thread hands a frame over (a copy of the chip state, the shape that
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
// The default program runs inline as ever: no hand-off, no system call.
// The hand-off takes no lock and allocates nothing: an atomic phase, a futex
// wake of the worker only while it sleeps, and a futex wait with a time limit
// only after a short spin. The worker takes on the scheduling policy of the
// thread it serves, where it may.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "chip/state.h"
#include "programs/program_interface.h"
#include "py/watchdog.h"
#include "util/cursor.h"

class FrameWorker {
public:
    using Clock = std::chrono::steady_clock;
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

    // mark: the loader's, holding the program of a frame handed over until the frame is answered.
    explicit FrameWorker(std::atomic<const Program*>& mark);
    ~FrameWorker() { stop(); }
    // Ends the thread, waiting for a frame still running (a long call into C is waited for); clears the mark.
    void stop() noexcept;
    FrameWorker(const FrameWorker&) = delete;
    FrameWorker& operator=(const FrameWorker&) = delete;

    // The rest is for the instance's audio thread (or its control thread while it does not render).
    // A new block: its frames may be waited for WAIT again.
    void newBlock() noexcept { _deadlineSet = false; }
    // The chip starts again: the frame still running is no longer wanted.
    void forget() noexcept { ++_epoch; }
    // Fires the sounding note's next frame, as fireNextFrame does; false, and
    // the frame still due, when it could not run (late() tells why).
    bool fireNext(const Program& program, State& state, EnvShape& envShape) noexcept;
    // Whether the last false of fireNext was a frame late, rather than turned away at the gate.
    bool late() const noexcept { return _late; }

private:
    enum Phase : int { IDLE, ASKED, RAN, REFUSED };
    // Which frame: a result is taken only for the frame it was asked for.
    struct Key {
        const Program* program = nullptr;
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

    void run();
    void runFrame();
    // Waits for the asked frame until the block's deadline; whether it came.
    bool waitForFrame() noexcept;
    // What the frame that came changed, into the audio thread's state.
    void take(State& state, EnvShape& envShape) noexcept;
    // The answer is read: the frame's program is no longer the worker's.
    void answered() noexcept;

    std::atomic<const Program*>& _mark;
    // IDLE and the results belong to the audio thread, ASKED to the worker.
    // A cache line each for what one side spins on and what it writes meanwhile.
    alignas(64) std::atomic<int> _phase{IDLE};
    alignas(64) std::atomic<int> _bell{0};  // the worker's futex: rung at each frame asked, and at the end
    std::atomic<bool> _workerSleeps{false};
    std::atomic<bool> _audioSleeps{false};
    std::atomic<bool> _stopping{false};
    // The frame handed over; the audio thread's until ASKED, the worker's until it answers.
    alignas(64) Key _asked;
    std::optional<State> _state;
    Shape _shape;
    int _requester = 0;  // the audio thread's id, for its scheduling
    // The worker's own.
    int _followed = 0;
    bool _spinForNext = true;  // the last frame came within SPIN of the one before
    // The audio thread's own.
    alignas(64) unsigned _epoch = 0;
    bool _late = false;
    bool _deadlineSet = false;
    Clock::time_point _deadline;
    const Program* _warned = nullptr;
    std::thread _thread;  // last: it starts once the rest is built
};
