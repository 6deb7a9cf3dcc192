#include "programs/frame_worker.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "util/futex.h"
#include "util/logqueue.h"
#include "util/util.h"

TOBRELUND_LOGGER("program");

namespace {

// The calling thread's id: one system call per thread, at its first frame.
int threadId() noexcept {
    thread_local const int id = int(gettid());
    return id;
}

// Pauses between two looks at the clock while spinning.
constexpr unsigned SPINS_PER_LOOK = 32;

// Spinning politely, on processors that can.
void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

FrameWorker::FrameWorker(std::atomic<const Program*>& mark) : _mark(mark), _thread([this] { run(); }) {
    pthread_setname_np(_thread.native_handle(), "tobrelund-frame");
}

void FrameWorker::stop() noexcept {
    if (!_thread.joinable()) return;
    _stopping.store(true);
    _bell.fetch_add(1);
    Futex::wake(_bell);
    _thread.join();
    _phase.store(IDLE);
    _mark.store(nullptr);
}

void FrameWorker::answered() noexcept {
    _phase.store(IDLE);
    _mark.store(nullptr);
}

bool FrameWorker::fireNext(const Program& program, State& state, EnvShape& envShape) noexcept {
    _late = false;
    if (!program.moduleName()) return fireNextFrame(program, state, envShape);
    const Key key{&program, state.onOrMax(), state.noteFrame(), state.offFrameOrNeg(), _epoch};
    switch (_phase.load()) {
        case ASKED:  // the late frame still runs: this one waits for it
            _late = true;
            return false;
        case RAN:  // the late frame came: taken if it is still the one due, given up otherwise
            answered();
            if (_asked == key) {
                take(state, envShape);
                state.frameDone();
                return true;
            }
            break;
        case REFUSED:
            answered();
            break;
        default:
            break;
    }
    _asked = key;
    _state.emplace(state);
    _shape.changeShape(envShape.shapeIndex());
    _shape.changed = false;
    _requester = threadId();
    _mark.store(&program);
    _phase.store(ASKED);
    _bell.fetch_add(1);
    if (_workerSleeps.load()) Futex::wake(_bell);
    if (!waitForFrame()) {
        _late = true;
        if (_warned != &program) {
            _warned = &program;
            TOBRELUND_RT_WARN("[%s] A frame has not come back after %d ms (a long call into C?): the note plays "
                              "on with the registers it has, and takes the frame's when it comes.",
                              program.moduleName(), int(std::chrono::duration_cast<std::chrono::milliseconds>(WAIT).count()));
        }
        return false;
    }
    const bool ran = _phase.load() == RAN;
    answered();
    if (!ran) return false;
    take(state, envShape);
    state.frameDone();
    return true;
}

bool FrameWorker::waitForFrame() noexcept {
    // Most frames are back within the first few pauses: no clock read for them.
    Clock::time_point spinEnd{};
    for (unsigned spins = 0; _phase.load(std::memory_order_acquire) == ASKED; ++spins) {
        if (spins % SPINS_PER_LOOK == SPINS_PER_LOOK - 1) {
            const Clock::time_point now = Clock::now();
            if (!_deadlineSet) {
                _deadline = now + WAIT;
                _deadlineSet = true;
            }
            if (spinEnd == Clock::time_point{}) spinEnd = std::min(_deadline, now + SPIN);
            if (now >= spinEnd) break;
        }
        relax();
    }
    if (_phase.load() != ASKED) return true;
    _audioSleeps.store(true);
    for (Clock::time_point now; _phase.load() == ASKED && (now = Clock::now()) < _deadline;)
        Futex::wait(_phase, ASKED, _deadline - now);
    _audioSleeps.store(false);
    return _phase.load() != ASKED;
}

void FrameWorker::take(State& state, EnvShape& envShape) noexcept {
    state.setRegisters(_state->registers());
    // Even to the same code: a rewrite restarts the envelope.
    if (_shape.changed) envShape.changeShape(_shape.shapeIndex());
}

void FrameWorker::run() {
    // Frames' lines are queued without waiting for the writer, as they were on the host's audio thread.
    const LogQueue::AudioThread audio;
    Clock::time_point answeredAt{};
    while (!_stopping.load()) {
        const int bell = _bell.load();
        if (_phase.load() == ASKED) {
            if (answeredAt != Clock::time_point{}) _spinForNext = Clock::now() - answeredAt < SPIN;
            runFrame();
            answeredAt = Clock::now();
            continue;
        }
        if (_spinForNext) {
            Clock::time_point spinEnd{};
            for (unsigned spins = 0; _phase.load(std::memory_order_acquire) != ASKED && !_stopping.load(); ++spins) {
                if (spins % SPINS_PER_LOOK == SPINS_PER_LOOK - 1) {
                    const Clock::time_point now = Clock::now();
                    if (spinEnd == Clock::time_point{}) spinEnd = now + SPIN;
                    if (now >= spinEnd) break;
                }
                relax();
            }
        }
        if (_phase.load() == ASKED || _stopping.load()) continue;
        _workerSleeps.store(true);
        if (_phase.load() != ASKED && !_stopping.load()) Futex::wait(_bell, bell);
        _workerSleeps.store(false);
    }
}

void FrameWorker::runFrame() {
    if (_requester != _followed) {
        // A real-time audio thread's frames run at its priority, where the process may set it.
        _followed = _requester;
        const int policy = sched_getscheduler(_requester);
        sched_param param{};
        if (policy >= 0 && sched_getparam(_requester, &param) == 0) sched_setscheduler(0, policy, &param);
    }
    const bool ran = _asked.program->tryFire(_asked.noteFrame, _asked.offFrameOrNeg, *_state, _shape);
    _phase.store(ran ? RAN : REFUSED);
    if (_audioSleeps.load()) Futex::wake(_phase);
}
