// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/watchdog.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "py/machinery.h"
#include "util/log.h"

TOBRELUND_LOGGER("watchdog");

namespace {

// How soon a section that could not be interrupted just now (inside Python's import machinery) is tried again.
constexpr std::chrono::milliseconds TICK{2};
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
// The watchdog's own timer runs on the steady clock's.
static_assert(std::is_same_v<Watchdog::Clock, std::chrono::steady_clock>);

itimerspec timerValue(Watchdog::Clock::rep ns) {
    itimerspec value{};
    value.it_value.tv_sec = time_t(ns / 1000000000);
    value.it_value.tv_nsec = long(ns % 1000000000);
    return value;
}

// Its expirations taken, so that the descriptor reads as ready no more; the count does not matter.
void drain(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

constexpr std::uint32_t WAKE = 1u << 16, DEADLINE = WAKE + 1;  // beyond any slot's index

// A timer left set is used as it is only when it fires this much after the section using it was armed.
constexpr Watchdog::Clock::rep KEEP_MARGIN = std::chrono::nanoseconds(std::chrono::microseconds(200)).count();

// The calling thread's kept timer (Watchdog::KeepingTimers): whether it keeps them, and the slot it left set.
struct Kept {
    bool on = false;
    const Watchdog* watchdog = nullptr;
    int slot = -1;
};
thread_local Kept KEPT;

}  // namespace

Watchdog::Watchdog() = default;

Watchdog::~Watchdog() { stop(); }

void Watchdog::start() {
    _stopping = false;
    _epoll = epoll_create1(EPOLL_CLOEXEC);
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _deadline = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_event wake{EPOLLIN, {.u32 = WAKE}}, deadline{EPOLLIN, {.u32 = DEADLINE}};
    if (_epoll < 0 || _wake < 0 || _deadline < 0 || epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &wake) != 0 ||
        epoll_ctl(_epoll, EPOLL_CTL_ADD, _deadline, &deadline) != 0) {
        // Without them nothing could wake it: Python runs unguarded, as with every slot taken.
        TOBRELUND_ERROR("Cannot set up the watchdog's timers: Python code runs without a time limit.");
        for (int* fd : {&_epoll, &_wake, &_deadline})
            if (*fd >= 0) close(std::exchange(*fd, -1));
        return;
    }
    _thread = std::thread(&Watchdog::run, this);
    pthread_setname_np(_thread.native_handle(), "tobrelund-watch");
    // PyThread_get_thread_ident() on that thread, the id its spare states carry.
    _ident = (unsigned long)_thread.native_handle();
}

void Watchdog::stop() {
    if (!_thread.joinable()) return;
    _stopping = true;
    wake();
    _thread.join();
    for (Slot& slot : _slots)
        if (const int timer = slot.timer.exchange(-1); timer >= 0) close(timer);
    for (int* fd : {&_epoll, &_wake, &_deadline}) close(std::exchange(*fd, -1));
}

Watchdog::Section::Section(const Watchdog& watchdog, PyThreadState* target, PyThreadState* spare,
                           Clock::duration budget, const char* what, const char* kind, const char* consequence) noexcept
    : _watchdog(watchdog), _target(target), _slot(-1) {
    if (!spare || !watchdog._thread.joinable()) return;
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto arm = [&](int i) {
        Slot& slot = watchdog._slots[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, FILLING, std::memory_order_acquire, relaxed)) return false;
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
        watchdog.schedule(i, budget.count());
        return true;
    };
    // The slot whose timer this thread's last section left set, first.
    const int kept = KEPT.watchdog == &watchdog ? KEPT.slot : -1;
    if (kept >= 0 && arm(kept)) return;
    for (int i = 0; i < SLOTS; ++i)
        if (i != kept && arm(i)) return;
}

Watchdog::Section::~Section() {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    if (KEPT.on) {
        // Left set for the thread's next section; one left in another slot is another section's by now.
        if (KEPT.watchdog != &_watchdog) KeepingTimers::clear();
        KEPT.watchdog = &_watchdog;
        KEPT.slot = _slot;
    } else {
        _watchdog.unschedule(_slot);
    }
    slot.state.store(FREE, std::memory_order_release);
    // An interruption that came too late for the code it was meant for must
    // not hit the next code this thread state runs. Lock held: the watchdog
    // sets one only while holding it and seeing the section armed.
    if (_target->async_exc) PyThreadState_SetAsyncExc(_target->thread_id, nullptr);
}

Watchdog::KeepingTimers::KeepingTimers() noexcept { KEPT.on = true; }

Watchdog::KeepingTimers::~KeepingTimers() {
    clear();
    KEPT = Kept{};
}

void Watchdog::KeepingTimers::clear() noexcept {
    if (KEPT.slot < 0) return;
    Slot& slot = KEPT.watchdog->_slots[KEPT.slot];
    int expected = FREE;
    // Held for a moment, so that no section arms it meanwhile; one holding it already has the timer.
    if (slot.state.compare_exchange_strong(expected, FILLING, std::memory_order_acquire, std::memory_order_relaxed)) {
        const Clock::rep until = slot.timerUntil.load(std::memory_order_relaxed);
        if (until > wallTicks()) KEPT.watchdog->unschedule(KEPT.slot);
        else slot.timerUntil.store(0, std::memory_order_relaxed);  // fired already: nothing left to clear
        slot.state.store(FREE, std::memory_order_release);
    }
    KEPT.slot = -1;
}

void Watchdog::Section::expire() const noexcept {
    if (_slot < 0) return;
    _watchdog._slots[_slot].expired = true;
    _watchdog.wake();
}

void Watchdog::Section::restart(Clock::duration budget, const char* kind) const noexcept {
    if (_slot < 0) return;
    Slot& slot = _watchdog._slots[_slot];
    slot.kind = kind;
    slot.budget = budget.count();
    // A new section to the watchdog, counted from its next look.
    slot.sequence.store(slot.sequence.load() + 1);
    _watchdog.schedule(_slot, budget.count());
}

void Watchdog::expireThread(std::thread::id thread, const char* kind) const noexcept {
    bool any = false;
    for (Slot& slot : _slots)
        if (slot.state.load() == ARMED && slot.owner.load() == thread) {
            if (kind) slot.kind = kind;
            slot.expired = true;
            any = true;
        }
    if (any) wake();
}

void Watchdog::schedule(int i, Clock::rep budget) const noexcept {
    Slot& slot = _slots[i];
    int timer = slot.timer.load(std::memory_order_relaxed);
    if (budget == NEVER) {
        // Only an expiry ends it, and that wakes the watchdog itself.
        if (timer >= 0) unschedule(i);
        return;
    }
    if (timer < 0) {
        // The slot's first section: this thread owns the slot until it frees it.
        timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        epoll_event event{EPOLLIN, {.u32 = std::uint32_t(i)}};
        if (timer >= 0 && epoll_ctl(_epoll, EPOLL_CTL_ADD, timer, &event) != 0) close(std::exchange(timer, -1));
        if (timer < 0) return wake();  // no descriptor to be had: a look at once, then deadlines as ever
        slot.timer.store(timer, std::memory_order_relaxed);
    }
    const Clock::rep first = std::max<Clock::rep>(1, std::min(budget, FIRST_LOOK.count()));
    const Clock::rep now = wallTicks();
    // Left set by a section before, firing after this one is armed but no later than its own would: used as it is.
    if (const Clock::rep until = slot.timerUntil.load(std::memory_order_relaxed);
        until != 0 && until - now > KEEP_MARGIN && until - now <= first)
        return;
    const itimerspec value = timerValue(first);
    if (timerfd_settime(timer, 0, &value, nullptr) != 0) {
        slot.timerUntil.store(0, std::memory_order_relaxed);
        return wake();
    }
    slot.timerUntil.store(now + first, std::memory_order_relaxed);  // it fires no sooner
}

void Watchdog::unschedule(int i) const noexcept {
    const int timer = _slots[i].timer.load(std::memory_order_relaxed);
    static constexpr itimerspec NONE{};
    if (timer >= 0) timerfd_settime(timer, 0, &NONE, nullptr);
    _slots[i].timerUntil.store(0, std::memory_order_relaxed);
}

void Watchdog::wake() const noexcept {
    const std::uint64_t one = 1;
    if (_wake >= 0) (void)!write(_wake, &one, sizeof one);
}

void Watchdog::run() {
    while (!_stopping.load()) sleep(look());
}

void Watchdog::sleep(Clock::rep next) {
    // Absolute on the steady clock, so that a late wake-up never shifts a deadline.
    const itimerspec value = timerValue(next == NEVER ? 0 : std::max<Clock::rep>(next, 1));
    timerfd_settime(_deadline, TFD_TIMER_ABSTIME, &value, nullptr);
    epoll_event events[16];
    int ready;
    while ((ready = epoll_wait(_epoll, events, 16, -1)) < 0 && errno == EINTR) {
    }
    _wakeUps.fetch_add(1, std::memory_order_relaxed);
    for (int e = 0; e < ready; ++e) {
        const std::uint32_t which = events[e].data.u32;
        const int fd = which == WAKE ? _wake : which == DEADLINE ? _deadline : _slots[which].timer.load();
        if (fd >= 0) drain(fd);
    }
}

Watchdog::Clock::rep Watchdog::look() {
    Clock::rep next = NEVER;
    const auto lookAgainIn = [&](Clock::rep from, Clock::rep in) { next = std::min(next, after(from, in)); };
    for (int i = 0; i < SLOTS; ++i) {
        Slot& slot = _slots[i];
        Look& look = _looks[i];
        // The sequence first: once it is seen, so is the arming that wrote it (FILLING, then ARMED, then FREE).
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const int state = slot.state.load(std::memory_order_acquire);
        if (state != ARMED) {
            if (state == FREE) look.sequence = sequence;  // come and gone between two looks
            continue;                                     // one being filled sets its timer once armed
        }
        const clockid_t clock = slot.clock.load();
        if (sequence != look.sequence) {
            // The first look at this section: its CPU time is counted from here.
            const Clock::rep budget = slot.budget.load();
            if (slot.sequence.load() != sequence) {  // restarted meanwhile: in a moment
                lookAgainIn(wallTicks(), TICK.count());
                continue;
            }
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
            if (look.deadline - look.cpu > wall - look.wall) {
                lookAgainIn(look.wall, look.deadline - look.cpu);
                continue;
            }
            const Clock::rep cpu = ticks(clock);
            if (cpu == NEVER) continue;  // the thread is gone: its section with it
            look.cpu = cpu;
            look.wall = wall;
            if (cpu < look.deadline) {
                lookAgainIn(wall, look.deadline - cpu);
                continue;
            }
        }
        if (interrupt(slot, look, sequence, expired)) {
            if (look.deadline != NEVER) lookAgainIn(look.wall, look.deadline - look.cpu);
        } else if (slot.state.load() == ARMED && slot.sequence.load() == sequence) {
            lookAgainIn(wallTicks(), TICK.count());
        }
    }
    return next;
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

bool Watchdog::interrupt(Slot& slot, Look& look, std::uint64_t sequence, bool expired) {
    const auto stillArmed = [&] { return slot.state.load() == ARMED && slot.sequence.load() == sequence; };
    // While the section is armed its sub-interpreter lives; once we hold this
    // mutex, it cannot delete the spare state before we are done.
    const std::lock_guard<std::mutex> lock(_interrupting);
    if (!stillArmed()) return false;
    bool interrupted = false;
    // Formatted while the section is armed (its names live as long), written
    // once the lock is given back: the interrupted code never waits for a slow standard error.
    char line[512];
    line[0] = 0;
    PyEval_RestoreThread(slot.spare.load());
    // Sections arm, restart and disarm with the lock held: this answer holds until we let go.
    if (stillArmed() && !inImportMachinery(slot.target.load())) {
        PyThreadState* const target = slot.target.load();
        PyThreadState_SetAsyncExc(target->thread_id, PyExc_KeyboardInterrupt);
        interrupted = true;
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
    return interrupted;
}
