#include "py/watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "py/machinery.h"
#include "util/util.h"

TOBRELUND_LOGGER("watchdog");

namespace {

// How often the slots are looked at: the lateness of an interruption, beyond its budget.
constexpr std::chrono::milliseconds TICK{2};
// Code that caught the interruption is interrupted again this much later.
constexpr Watchdog::Clock::duration REFIRE = std::chrono::milliseconds(20);

// Nanoseconds on clock, or none (as far off as can be) when the clock is gone with its thread.
Watchdog::Clock::rep ticks(clockid_t clock) {
    timespec now;
    if (clock_gettime(clock, &now) != 0) return Watchdog::NO_DEADLINE.count();
    return Watchdog::Clock::rep(now.tv_sec) * 1000000000 + now.tv_nsec;
}

static_assert(std::is_same_v<Watchdog::Clock::period, std::nano>);

}  // namespace

Watchdog::Watchdog() = default;

Watchdog::~Watchdog() { stop(); }

void Watchdog::start() {
    _stopping = false;
    _thread = std::thread(&Watchdog::run, this);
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
    _thread.join();
}

Watchdog::Section::Section(const Watchdog& watchdog, PyThreadState* target, PyThreadState* spare,
                           Clock::duration budget, const char* what, const char* kind,
                           const char* consequence) noexcept
    : _watchdog(watchdog), _target(target), _slot(-1) {
    if (!spare || !watchdog._thread.joinable()) return;
    for (int i = 0; i < SLOTS; ++i) {
        Slot& slot = watchdog._slots[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, FILLING)) continue;
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_MONOTONIC;
        const Clock::rep now = ticks(clock);
        const Clock::rep deadline = budget.count() > NO_DEADLINE.count() - now ? NO_DEADLINE.count() : now + budget.count();
        slot.clock = clock;
        slot.deadline = deadline;
        slot.budget = budget.count();
        slot.target = target;
        slot.spare = spare;
        slot.what = what;
        slot.kind = kind;
        slot.consequence = consequence;
        slot.owner = std::this_thread::get_id();
        slot.reported = false;
        ++slot.sequence;
        slot.state = ARMED;
        _slot = i;
        return;
    }
}

Watchdog::Section::~Section() {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    slot.state = FREE;
    // An interruption that came too late for the code it was meant for must
    // not hit the next code this thread state runs. Lock held: the watchdog
    // sets one only while holding it and seeing the section armed.
    if (_target->async_exc) PyThreadState_SetAsyncExc(_target->thread_id, nullptr);
}

void Watchdog::Section::expire() const noexcept {
    if (_slot >= 0) _watchdog._slots[_slot].deadline = 0;
}

bool Watchdog::Section::interrupted() const noexcept {
    return _slot >= 0 && _watchdog._slots[_slot].reported.load();
}

void Watchdog::Section::restart(Clock::duration budget, const char* kind) const noexcept {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    const Clock::rep now = ticks(slot.clock.load());
    slot.kind = kind;
    slot.budget = budget.count();
    slot.deadline = budget.count() > NO_DEADLINE.count() - now ? NO_DEADLINE.count() : now + budget.count();
}

void Watchdog::expireThread(std::thread::id thread, const char* kind) const noexcept {
    for (Slot& slot : _slots)
        if (slot.state.load() == ARMED && slot.owner.load() == thread) {
            if (kind) slot.kind = kind;
            slot.deadline = 0;
        }
}

void Watchdog::run() {
    std::unique_lock<std::mutex> lock(_stopMutex);
    while (!_stopCut.wait_for(lock, TICK, [this] { return _stopping; })) {
        for (Slot& slot : _slots) {
            if (slot.state.load() != ARMED) continue;
            const std::uint64_t sequence = slot.sequence.load();
            if (slot.deadline.load() <= ticks(slot.clock.load())) interrupt(slot, sequence);
        }
    }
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

void Watchdog::interrupt(Slot& slot, std::uint64_t sequence) {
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
    // Sections arm and disarm with the lock held: this answer holds until we let go.
    if (stillArmed() && slot.deadline.load() <= ticks(slot.clock.load()) &&
        !inImportMachinery(slot.target.load())) {
        PyThreadState* const target = slot.target.load();
        PyThreadState_SetAsyncExc(target->thread_id, PyExc_KeyboardInterrupt);
        if (!slot.reported.exchange(true))
            std::snprintf(line, sizeof line, "[%s] %s: interrupted.%s", slot.what.load(), slot.kind.load(),
                          slot.consequence.load());
        const Clock::duration budget(slot.budget.load());
        slot.deadline = ticks(slot.clock.load()) + std::min(budget, REFIRE).count();
    }
    PyEval_SaveThread();
    // Still holding _interrupting: a sub-interpreter that ends meanwhile waits for the line.
    if (*line) TOBRELUND_ERROR("%s", line);
}
