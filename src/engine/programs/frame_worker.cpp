// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/frame_worker.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <utility>

#include "util/futex.h"
#include "util/image_hold.h"
#include "util/log.h"
#include "util/logqueue.h"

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

std::atomic<int> STILL_RUNNING{0};

}  // namespace

FrameWorker::FrameWorker(std::shared_ptr<Mark> mark)
    : _shared(std::make_shared<Slot>(std::move(mark))),
      _slot(*_shared),
      _mark(*_slot.mark),
      _thread([held = _shared]() mutable {
          std::shared_ptr<Slot> slot = std::move(held);
          slot->run();
          void* image;
          {
              const std::lock_guard<std::mutex> lock(slot->endMutex);
              slot->ended = true;
              image = std::exchange(slot->image, nullptr);
          }
          slot->endCut.notify_all();
          slot.reset();  // the last hold, when stop() left it running: the loader may end here
          if (image) STILL_RUNNING.fetch_sub(1);
          letGoOfOwnImage(image);
      }) {
    pthread_setname_np(_thread.native_handle(), "tobrelund-frame");
}

int FrameWorker::stillRunning() { return STILL_RUNNING.load(); }

void FrameWorker::stop() noexcept {
    if (!_thread.joinable()) return;
    _slot.stopping.store(true);
    _slot.bell.fetch_add(1);
    Futex::wake(_slot.bell);
    std::unique_lock<std::mutex> lock(_slot.endMutex);
    if (!_slot.endCut.wait_for(lock, STOP_BOUND, [this] { return _slot.ended; }) && (_slot.image = holdOwnImage())) {
        STILL_RUNNING.fetch_add(1);
        lock.unlock();
        _thread.detach();
        TOBRELUND_WARN(
            "A frame still running after %d ms at the instance's end (a long call into C?): its worker "
            "is left to end by itself once it returns.",
            int(STOP_BOUND.count()));
        return;
    }
    lock.unlock();
    _thread.join();
}

void FrameWorker::answered() noexcept {
    _slot.phase.store(IDLE);
    _mark.store(nullptr);
}

bool FrameWorker::askAhead(Program& program, const NoteContext& context, const Registers& registers,
                           const EnvShape& envShape) noexcept {
    if (!program.moduleName() || _slot.phase.load() != IDLE) return false;
    ask(Key{&program, context.onOrMax(), context.noteFrame(), context.offFrameOrNeg(), _epoch}, program, context,
        registers, envShape);
    _ahead = true;
    return true;
}

void FrameWorker::ask(const Key& key, Program& program, const NoteContext& context, const Registers& registers,
                      const EnvShape& envShape) noexcept {
    _slot.asked = key;
    // Copied only when a frame would read it otherwise, so that its lines stay in the worker's cache meanwhile.
    if (!_slot.context.sameForFrames(context)) _slot.context = context;
    _slot.registers = registers;
    _slot.shape.changeShape(envShape.shapeIndex());
    _slot.shape.changed = false;
    _slot.requester = threadId();
    _mark.store(&program);
    _slot.phase.store(ASKED);
    // Rung only for a worker asleep, or about to sleep: it reads the bell before its last look at the phase.
    if (_slot.workerSleeps.load()) {
        _slot.bell.fetch_add(1);
        Futex::wake(_slot.bell);
    }
}

bool FrameWorker::fireNext(Program& program, NoteContext& context, Registers& registers, EnvShape& envShape) noexcept {
    _late = false;
    if (!program.moduleName()) return fireNextFrame(program, context, registers, envShape);
    const Key key{&program, context.onOrMax(), context.noteFrame(), context.offFrameOrNeg(), _epoch};
    // This very frame, asked ahead: waited for as if asked now. Another (the chip restarted since) is not.
    if (!(std::exchange(_ahead, false) && _slot.asked == key)) {
        switch (_slot.phase.load()) {
            case ASKED:  // the late frame still runs: this one waits for it
                _late = true;
                return false;
            case RAN:  // the late frame came: taken if it is still the one due, given up otherwise
                answered();
                if (_slot.asked == key) {
                    take(registers, envShape);
                    context.frameDone();
                    return true;
                }
                break;
            case REFUSED:
                answered();
                break;
            default:
                break;
        }
        ask(key, program, context, registers, envShape);
    }
    if (!waitForFrame()) {
        _late = true;
        if (_warned != &program) {
            _warned = &program;
            TOBRELUND_RT_WARN(
                "[%s] A frame has not come back after %d ms (a long call into C?): the note plays "
                "on with the registers it has, and takes the frame's when it comes.",
                program.moduleName(), int(std::chrono::duration_cast<std::chrono::milliseconds>(WAIT).count()));
        }
        return false;
    }
    const bool ran = _slot.phase.load() == RAN;
    answered();
    if (!ran) return false;
    take(registers, envShape);
    context.frameDone();
    return true;
}

bool FrameWorker::waitForFrame() noexcept {
    // Most frames are back within the first few pauses: no clock read for them.
    Clock::time_point spinEnd{};
    for (unsigned spins = 0; _slot.phase.load(std::memory_order_acquire) == ASKED; ++spins) {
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
    if (_slot.phase.load() != ASKED) return true;
    _slot.audioSleeps.store(true);
    for (Clock::time_point now; _slot.phase.load() == ASKED && (now = Clock::now()) < _deadline;)
        Futex::wait(_slot.phase, ASKED, _deadline - now);
    _slot.audioSleeps.store(false);
    return _slot.phase.load() != ASKED;
}

void FrameWorker::take(Registers& registers, EnvShape& envShape) noexcept {
    registers.setValues(_slot.registers.values());
    // Even to the same code: a rewrite restarts the envelope.
    if (_slot.shape.changed) envShape.changeShape(_slot.shape.shapeIndex());
}

void FrameWorker::Slot::run() {
    // Frames' lines are queued without waiting for the writer, as they were on the host's audio thread.
    const LogQueue::AudioThread audio;
    // While frames come close together, the watchdog's timer of one frame serves the next ones too.
    const Watchdog::KeepingTimers keeping;
    Clock::time_point answeredAt{};
    while (!stopping.load()) {
        const int rung = bell.load();
        if (phase.load() == ASKED) {
            if (answeredAt != Clock::time_point{}) spinForNext = Clock::now() - answeredAt < SPIN;
            runFrame();
            answeredAt = Clock::now();
            continue;
        }
        if (spinForNext) {
            Clock::time_point spinEnd{};
            for (unsigned spins = 0; phase.load(std::memory_order_acquire) != ASKED && !stopping.load(); ++spins) {
                if (spins % SPINS_PER_LOOK == SPINS_PER_LOOK - 1) {
                    const Clock::time_point now = Clock::now();
                    if (spinEnd == Clock::time_point{}) spinEnd = now + SPIN;
                    if (now >= spinEnd) break;
                }
                relax();
            }
        }
        if (phase.load() == ASKED || stopping.load()) continue;
        Watchdog::KeepingTimers::clear();  // asleep, it leaves the watchdog asleep too
        workerSleeps.store(true);
        if (phase.load() != ASKED && !stopping.load()) Futex::wait(bell, rung);
        workerSleeps.store(false);
    }
    // Its frame is back (or never ran): its program is the loader's to end.
    phase.store(IDLE);
    mark->store(nullptr);
}

void FrameWorker::Slot::runFrame() {
    if (requester != followed) {
        // A real-time audio thread's frames run at its priority, where the process may set it.
        followed = requester;
        const int policy = sched_getscheduler(requester);
        sched_param param{};
        if (policy >= 0 && sched_getparam(requester, &param) == 0) sched_setscheduler(0, policy, &param);
    }
    const bool ran = asked.program->tryFire(asked.noteFrame, asked.offFrameOrNeg, context, registers, shape);
    phase.store(ran ? RAN : REFUSED);
    if (audioSleeps.load()) Futex::wake(phase);
}
