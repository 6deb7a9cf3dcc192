#include "py/watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "py/machinery.h"
#include "util/util.h"

TOBRELUND_LOGGER("watchdog");

namespace {

// How often the slots are looked at while a section is armed: the lateness of an interruption, beyond its budget.
constexpr std::chrono::milliseconds TICK{2};
// How often while sections come and go between looks, as the frames of a
// patch do (microseconds each, 50 a second): a new section is first seen at
// most this late, and its budget counts from then.
constexpr std::chrono::milliseconds QUIET_TICK{10};
// Code that caught the interruption is interrupted again this much later.
constexpr Watchdog::Clock::duration REFIRE = std::chrono::milliseconds(20);

constexpr Watchdog::Clock::rep NEVER = Watchdog::NO_DEADLINE.count();

// Nanoseconds on clock, or none (as far off as can be) when the clock is gone with its thread.
Watchdog::Clock::rep ticks(clockid_t clock) {
    timespec now;
    if (clock_gettime(clock, &now) != 0) return NEVER;
    return Watchdog::Clock::rep(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Watchdog::Clock::rep wallTicks() { return Watchdog::Clock::now().time_since_epoch().count(); }

// from + budget, or never when that lies beyond what a clock counts.
Watchdog::Clock::rep after(Watchdog::Clock::rep from, Watchdog::Clock::rep budget) {
    return budget > NEVER - from ? NEVER : from + budget;
}

// The calling thread's CPU clock: computed from its id, no system call.
clockid_t cpuClock() noexcept {
    clockid_t id;
    return pthread_getcpuclockid(pthread_self(), &id) == 0 ? id : CLOCK_MONOTONIC;
}

static_assert(std::is_same_v<Watchdog::Clock::period, std::nano>);

}  // namespace

Watchdog::Watchdog() = default;

Watchdog::~Watchdog() { stop(); }

void Watchdog::start() {
    _stopping = false;
    _thread = std::thread(&Watchdog::run, this);
    pthread_setname_np(_thread.native_handle(), "tobrelund-watch");
    // PyThread_get_thread_ident() on that thread, the id its spare states carry.
    _ident = (unsigned long) _thread.native_handle();
}

void Watchdog::stop() {
    if (!_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(_stopMutex);
        _stopping = true;
    }
    _stopCut.notify_all();
    _signal.fetch_add(1);
    _signal.notify_all();
    _thread.join();
}

Watchdog::Section::Section(const Watchdog& watchdog, PyThreadState* target, PyThreadState* spare,
                           Clock::duration budget, const char* what, const char* kind,
                           const char* consequence) noexcept
    : _watchdog(watchdog), _target(target), _slot(-1) {
    if (!spare || !watchdog._thread.joinable()) return;
    constexpr auto relaxed = std::memory_order_relaxed;
    for (int i = 0; i < SLOTS; ++i) {
        Slot& slot = watchdog._slots[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, FILLING, std::memory_order_acquire, relaxed)) continue;
        // Relaxed: the store that arms it publishes them.
        slot.clock.store(cpuClock(), relaxed);
        slot.budget.store(budget.count(), relaxed);
        slot.target.store(target, relaxed);
        slot.spare.store(spare, relaxed);
        slot.what.store(what, relaxed);
        slot.kind.store(kind, relaxed);
        slot.consequence.store(consequence, relaxed);
        slot.owner.store(std::this_thread::get_id(), relaxed);
        slot.expired.store(false, relaxed);
        slot.reported.store(false, relaxed);
        slot.sequence.store(slot.sequence.load(relaxed) + 1, std::memory_order_release);  // the slot's one writer now
        slot.state.store(ARMED);
        _slot = i;
        watchdog.armed();
        return;
    }
}

Watchdog::Section::~Section() {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    slot.state.store(FREE, std::memory_order_release);
    // An interruption that came too late for the code it was meant for must
    // not hit the next code this thread state runs. Lock held: the watchdog
    // sets one only while holding it and seeing the section armed.
    if (_target->async_exc) PyThreadState_SetAsyncExc(_target->thread_id, nullptr);
}

void Watchdog::Section::expire() const noexcept {
    if (_slot >= 0) _watchdog._slots[_slot].expired = true;
}

void Watchdog::Section::restart(Clock::duration budget, const char* kind) const noexcept {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    slot.kind = kind;
    slot.budget = budget.count();
    // A new section to the watchdog, counted from its next look.
    slot.sequence.store(slot.sequence.load() + 1);
}

void Watchdog::expireThread(std::thread::id thread, const char* kind) const noexcept {
    for (Slot& slot : _slots)
        if (slot.state.load() == ARMED && slot.owner.load() == thread) {
            if (kind) slot.kind = kind;
            slot.expired = true;
        }
}

void Watchdog::armed() const noexcept {
    // Against idle()'s store of _sleeping then load of the slots (both sequentially
    // consistent, as the slot's arming store is): one of the two sees the other.
    if (!_sleeping.load()) return;
    _signal.fetch_add(1);
    _signal.notify_one();
}

void Watchdog::run() {
    Clock::rep lastArmed = wallTicks();
    for (;;) {
        const Seen seen = look();
        if (seen != Seen::NOTHING) lastArmed = wallTicks();
        if (wallTicks() - lastArmed >= LINGER.count()) {
            idle();
            lastArmed = wallTicks();
        }
        std::unique_lock<std::mutex> lock(_stopMutex);
        const auto tick = seen == Seen::ARMED ? Clock::duration(TICK) : Clock::duration(QUIET_TICK);
        if (_stopCut.wait_for(lock, tick, [this] { return _stopping.load(); })) return;
    }
}

void Watchdog::idle() {
    _sleeping.store(true);
    const unsigned seen = _signal.load();
    const bool anyArmed = std::any_of(std::begin(_slots), std::end(_slots), [](const Slot& slot) {
        return slot.state.load() != FREE;
    });
    if (!anyArmed && !_stopping.load()) _signal.wait(seen);
    _sleeping.store(false, std::memory_order_relaxed);
}

Watchdog::Seen Watchdog::look() {
    Seen seen = Seen::NOTHING;
    for (int i = 0; i < SLOTS; ++i) {
        Slot& slot = _slots[i];
        Look& look = _looks[i];
        // The sequence first: once it is seen, so is the arming that wrote it (FILLING, then ARMED, then FREE).
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const int state = slot.state.load(std::memory_order_acquire);
        if (state != FREE) seen = Seen::ARMED;
        else if (sequence != look.sequence && seen == Seen::NOTHING) seen = Seen::CAME_AND_WENT;
        if (state != ARMED) {
            if (state == FREE) look.sequence = sequence;  // come and gone between two looks
            continue;
        }
        const clockid_t clock = slot.clock.load();
        if (sequence != look.sequence) {
            // The first look at this section: its CPU time is counted from here.
            const Clock::rep budget = slot.budget.load();
            if (slot.sequence.load() != sequence) continue;  // restarted meanwhile: next time
            look.sequence = sequence;
            look.cpu = ticks(clock);
            look.wall = wallTicks();
            look.deadline = after(look.cpu, budget);
        }
        const bool expired = slot.expired.load();
        if (!expired) {
            if (look.deadline == NEVER) continue;
            // The thread cannot have run more than the steady clock since the last reading.
            const Clock::rep wall = wallTicks();
            if (look.deadline - look.cpu > wall - look.wall) continue;
            const Clock::rep cpu = ticks(clock);
            if (cpu == NEVER) continue;  // the thread is gone: its section with it
            look.cpu = cpu;
            look.wall = wall;
            if (cpu < look.deadline) continue;
        }
        interrupt(slot, look, sequence, expired);
    }
    return seen;
}

namespace {

// Such a target is interrupted at a later tick instead.
bool inImportMachinery(PyThreadState* target) {
    PyFrameObject* const frame = PyThreadState_GetFrame(target);
    const bool inside = inImportMachinery(frame);
    Py_XDECREF(frame);
    return inside;
}

}  // namespace

void Watchdog::interrupt(Slot& slot, Look& look, std::uint64_t sequence, bool expired) {
    const auto stillArmed = [&] { return slot.state.load() == ARMED && slot.sequence.load() == sequence; };
    // While the section is armed its sub-interpreter lives; once we hold this
    // mutex, it cannot delete the spare state before we are done.
    const std::lock_guard<std::mutex> lock(_interrupting);
    if (!stillArmed()) return;
    // Formatted while the section is armed (its names live as long), written
    // once the lock is given back: the interrupted code never waits for a slow standard error.
    char line[512];
    line[0] = 0;
    PyEval_RestoreThread(slot.spare.load());
    // Sections arm, restart and disarm with the lock held: this answer holds until we let go.
    if (stillArmed() && !inImportMachinery(slot.target.load())) {
        PyThreadState* const target = slot.target.load();
        PyThreadState_SetAsyncExc(target->thread_id, PyExc_KeyboardInterrupt);
        if (expired) slot.expired = false;  // taken: from now on, as if its deadline were now
        if (!slot.reported.exchange(true))
            std::snprintf(line, sizeof line, "[%s] %s: interrupted.%s", slot.what.load(), slot.kind.load(),
                          slot.consequence.load());
        const Clock::rep cpu = ticks(slot.clock.load());
        look.cpu = cpu;
        look.wall = wallTicks();
        look.deadline = after(cpu, std::min(slot.budget.load(), REFIRE.count()));
    }
    PyEval_SaveThread();
    // Still holding _interrupting: a sub-interpreter that ends meanwhile waits for the line.
    if (*line) TOBRELUND_ERROR("%s", line);
}
