#pragma once
// Interrupts Python code that runs too long: a frame on the audio thread, an
// import at load or on a loader thread that cleanup is waiting for. A guarded
// section takes one of a fixed array of slots (lock-free, no allocation, no
// system call, so the audio thread may arm one); one thread of ours looks at
// them every few milliseconds (every 2 while one is armed, every 10 while
// sections only come and go between looks) and, once a section is past its budget, raises
// KeyboardInterrupt inside its Python code (Python's asynchronous exception),
// again and again while the code catches it and runs on. Code blocked in C (a
// long time.sleep) sees the exception only when it comes back to Python.
//
// Budgets count the CPU time of the section's thread, so a host under load that
// preempts its audio thread does not make a patch run over. The section's own
// thread reads no clock: the watchdog reads the thread's CPU time when it first
// sees the section armed, and again only once its own steady clock says the
// budget may be used up (CPU time never runs ahead of it). A section is
// interrupted once it has run at least its budget, counted from that first
// look (at most 10 ms after its start): within a tick or two after it, never before.
//
// While no section has been armed for LINGER the watchdog sleeps on a futex
// (no wake-ups in an idle host); arming a section wakes it only then, so that a
// stream of frames costs no system call of the audio thread's.
//
// The watchdog enters the target's sub-interpreter with a spare thread state
// that the sub-interpreter keeps for it (Python raises asynchronous exceptions
// only within the current interpreter). Ending a sub-interpreter takes
// interrupting() first, so its spare state is never used while it goes.

#include <Python.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
    // How long the watchdog goes on looking after the last section was armed, before it sleeps.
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

    // Every section that thread runs right now is past its deadline (named by kind, if given).
    void expireThread(std::thread::id thread, const char* kind = nullptr) const noexcept;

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
        std::atomic<bool> expired{false};   // past its deadline whatever its CPU time says
        std::atomic<bool> reported{false};
    };
    // What the watchdog knows of a slot's section; its own thread only.
    struct Look {
        std::uint64_t sequence = 0;  // of the section the rest is about
        Clock::rep cpu = 0;       // the owner's CPU time at wall
        Clock::rep wall = 0;      // the watchdog's steady clock
        Clock::rep deadline = 0;  // in the owner's CPU time
    };

    // What a look at the slots found: a section armed now, or only ones armed
    // and gone since the last look, or neither.
    enum class Seen { NOTHING, CAME_AND_WENT, ARMED };
    void run();
    // Looks at every slot once.
    Seen look();
    // Sleeps until a section is armed or stop() is called.
    void idle();
    void interrupt(Slot& slot, Look& look, std::uint64_t sequence, bool expired);
    // Wakes the watchdog if it sleeps; no system call otherwise.
    void armed() const noexcept;

    mutable Slot _slots[SLOTS];
    Look _looks[SLOTS];
    mutable std::mutex _interrupting;
    std::mutex _stopMutex;
    std::condition_variable _stopCut;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _sleeping{false};
    mutable std::atomic<unsigned> _signal{0};  // bumped to wake the sleeping watchdog
    std::atomic<unsigned long> _ident{0};
    std::thread _thread;
};
