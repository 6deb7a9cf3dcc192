// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Interrupts Python code that runs too long: a frame on the audio thread, an
// import at load or on a loader thread that cleanup is waiting for. A guarded
// section takes one of a fixed array of slots (lock-free, no allocation, so
// the audio thread may arm one); one thread of ours, asleep until a deadline
// comes, looks at them and, once a section is past its budget, raises
// KeyboardInterrupt inside its Python code (Python's asynchronous exception),
// again and again while the code catches it and runs on. Code blocked in C (a
// long time.sleep) sees the exception only when it comes back to Python.
//
// Deadlines, not a poll: each slot has a kernel timer (a timerfd, made at the
// slot's first use) that arming a section with a budget sets to FIRST_LOOK and
// disarming clears, two system calls that never block. A section that ends
// within FIRST_LOOK, as a patch's frames do (microseconds, 50 a second), costs
// the watchdog no wake-up at all; one still running then is looked at.
//
// Budgets count the CPU time of the section's thread, so a host under load that
// preempts its audio thread does not make a patch run over. The section's own
// thread reads no clock: the watchdog reads the thread's CPU time at its first
// look at the section, then sleeps (a timer of its own) until the earliest time
// at which some section could have used its budget up (CPU time never runs
// ahead of the steady clock), and reads it again then. A section is interrupted
// once it has run at least its budget, counted from that first look (at most
// FIRST_LOOK after its start): at once after it, never before.
//
// The watchdog enters the target's sub-interpreter with a spare thread state
// that the sub-interpreter keeps for it (Python raises asynchronous exceptions
// only within the current interpreter). Ending a sub-interpreter takes
// interrupting() first, so its spare state is never used while it goes.

#include <Python.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    // Sanitized builds run Python several times slower; a frame that fits in a
    // normal build must fit there too.
#if defined(__SANITIZE_THREAD__)
    static constexpr int SLOWDOWN = 10;
#elif defined(__SANITIZE_ADDRESS__)
    static constexpr int SLOWDOWN = 3;
#else
    static constexpr int SLOWDOWN = 1;
#endif
    static constexpr Clock::duration FRAME_BUDGET = std::chrono::milliseconds(20) * SLOWDOWN;
    static constexpr Clock::duration IMPORT_BUDGET = std::chrono::seconds(5);
    static constexpr Clock::duration NO_DEADLINE = Clock::duration::max();
    // When the watchdog first looks at a section with a budget, after it was armed.
    static constexpr Clock::duration FIRST_LOOK = std::chrono::milliseconds(5);
    // How long after the last section ended the watchdog may still wake: sections
    // that end within FIRST_LOOK leave it asleep; after a longer one, it may wake
    // once more at the deadline it had set for it (at most that section's budget later).
    static constexpr Clock::duration LINGER = std::chrono::milliseconds(500);

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts and stops the thread; Python must be initialised while it runs.
    void start();
    void stop();

    // The id a spare thread state carries, so that the target's own id finds the target.
    unsigned long threadIdent() const { return _ident.load(); }

    // A guarded section. PRECONDITION for all three: the lock is held with target,
    // whose sub-interpreter also holds spare. what and kind name it in the ERROR
    // line ("[what] kind: interrupted.") and must outlive it. With every slot
    // taken the section runs unguarded. Never allocates, never blocks.
    // consequence, if given, follows in the same line and must outlive the section too.
    class Section {
    public:
        Section(const Watchdog& watchdog, PyThreadState* target, PyThreadState* spare, Clock::duration budget,
                const char* what, const char* kind, const char* consequence = "") noexcept;
        ~Section();
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

        // The deadline is now.
        void expire() const noexcept;
        // The deadline is budget from now (NO_DEADLINE: none), named by kind from now on.
        void restart(Clock::duration budget, const char* kind) const noexcept;
        // Whether the watchdog interrupted the section's code: what it runs
        // afterwards gets no budget of its own, so a caller stops running Python.
        bool interrupted() const noexcept {
            return _slot >= 0 && _watchdog._slots[_slot].reported.load(std::memory_order_relaxed);
        }

    private:
        const Watchdog& _watchdog;
        PyThreadState* const _target;
        int _slot;
    };

    // For a thread that runs sections back to back (a frame worker while frames
    // come close together): while one lives on the thread, a section's end
    // leaves its slot's timer set, and the thread's next section, which tries
    // that slot first, uses it as it is while it has not fired yet (its first
    // look then comes sooner, never later): no system call for either. A timer
    // that fires meanwhile wakes the watchdog to find nothing. clear() clears
    // what the thread's last section left set, unless another section holds
    // its slot by then (it has made the timer its own); call it before the
    // thread sleeps, so that a thread at rest costs the watchdog no wake-up.
    class KeepingTimers {
    public:
        KeepingTimers() noexcept;
        ~KeepingTimers();
        KeepingTimers(const KeepingTimers&) = delete;
        KeepingTimers& operator=(const KeepingTimers&) = delete;
        static void clear() noexcept;
    };

    // Every section that thread runs right now is past its deadline (named by kind, if given).
    void expireThread(std::thread::id thread, const char* kind = nullptr) const noexcept;

    // How many times the watchdog's thread has woken to look at the slots; for tests and benchmarks.
    std::uint64_t wakeUps() const { return _wakeUps.load(std::memory_order_relaxed); }

    // Held while the watchdog uses a spare thread state; take it before
    // deleting one. Lock order: this mutex, then the interpreter lock.
    std::mutex& interrupting() const { return _interrupting; }

private:
    static constexpr int SLOTS = 256;
    enum State : int { FREE, FILLING, ARMED };
    // Written by its section's thread while FILLING (and restart: kind, budget,
    // sequence), read by the watchdog once ARMED.
    struct Slot {
        std::atomic<int> state{FREE};
        std::atomic<std::uint64_t> sequence{0};  // a new one at each arm and restart
        std::atomic<Clock::rep> budget{0};
        std::atomic<PyThreadState*> target{nullptr};
        std::atomic<PyThreadState*> spare{nullptr};
        std::atomic<const char*> what{nullptr};
        std::atomic<const char*> kind{nullptr};
        std::atomic<const char*> consequence{nullptr};
        std::atomic<std::thread::id> owner{};
        std::atomic<clockid_t> clock{CLOCK_MONOTONIC};  // the owner's CPU time
        std::atomic<bool> expired{false};               // past its deadline whatever its CPU time says
        std::atomic<bool> reported{false};
        std::atomic<int> timer{-1};  // the slot's timerfd, made by its first section; closed by stop()
        // When the timer fires, on the steady clock (0: it is clear); its section's thread, or one clearing it.
        std::atomic<Clock::rep> timerUntil{0};
    };
    // What the watchdog knows of a slot's section; its own thread only.
    struct Look {
        std::uint64_t sequence = 0;  // of the section the rest is about
        Clock::rep cpu = 0;          // the owner's CPU time at wall
        Clock::rep wall = 0;         // the watchdog's steady clock
        Clock::rep deadline = 0;     // in the owner's CPU time
    };

    void run();
    // Looks at every slot once; the steady clock's time of the next look that one needs, or NEVER.
    Clock::rep look();
    // Sleeps until a slot's timer, wake() or the watchdog's own timer at next; drains what woke it.
    void sleep(Clock::rep next);
    // Whether it interrupted the section (it may not, just now).
    bool interrupt(Slot& slot, Look& look, std::uint64_t sequence, bool expired);
    // Sets slot i's timer for a section with budget (none for NO_DEADLINE); the
    // slot's section thread only. Without a timer, wakes the watchdog at once.
    void schedule(int i, Clock::rep budget) const noexcept;
    // The slot's section thread, when the section ends: no look is due.
    void unschedule(int i) const noexcept;
    // Wakes the watchdog now (a system call).
    void wake() const noexcept;

    mutable Slot _slots[SLOTS];
    Look _looks[SLOTS];
    mutable std::mutex _interrupting;
    std::atomic<bool> _stopping{false};
    int _epoll = -1;     // the slots' timers, _wake and _deadline
    int _wake = -1;      // an eventfd: stop, an expiry, a slot without a timer
    int _deadline = -1;  // the watchdog's own timer: its next look
    std::atomic<std::uint64_t> _wakeUps{0};
    std::atomic<unsigned long> _ident{0};
    std::thread _thread;
};
