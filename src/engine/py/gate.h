// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The process-wide gate between heavy Python work (creating, importing into
// and ending sub-interpreters: exclusive, may wait) and frames on audio threads
// (shared, only ever tried). The protocol it belongs to, with its bounds and
// invariants, is written down in docs/threads.md.

#include <atomic>
#include <chrono>
#include <shared_mutex>

// The gate's state is one for the process: every copy of the library loaded in
// it (the DSSI and the LV2 build) shares Python's lock, so they share the gate
// too. The copy that starts Python makes the state and leaves its address
// inside the runtime under markName(); a copy that finds it there joins it.
// Until then (and without Python) a copy uses a gate of its own.
class SharedGate {
public:
    struct State;
    // Python's name for the state's address; it names the state's layout too.
    static const char* markName();
    // A new state, which is never freed (it stays with the runtime); null when
    // out of memory. PRECONDITION: the interpreter lock is held.
    static void* make();
    // PRECONDITION: no heavy work and no frame runs yet (Python's start, at load).
    static void join(void* state);
};

class HeavyPythonWork {
public:
    // Waits for running frames to finish, and for turned-away ones to run (at
    // most MAX_YIELD; those still waiting then count as abandoned).
    HeavyPythonWork();
    ~HeavyPythonWork();
    HeavyPythonWork(const HeavyPythonWork&) = delete;
    HeavyPythonWork& operator=(const HeavyPythonWork&) = delete;

    // Bounds the wait for an instance whose host stopped running it with a frame waiting.
    static constexpr std::chrono::milliseconds MAX_YIELD{50};

    // For heavy work that runs Python code for long (an import): it may let go
    // of the gate where it can let go of the interpreter lock too. Other heavy
    // work may run meanwhile. PRECONDITION for all three: called by the thread
    // that holds the gate through a HeavyPythonWork (pause: held, resume: paused).
    static bool framesWaiting() noexcept;  // turned away and not abandoned
    static void pause();                   // the interpreter lock may be held, by a call about to let go of it
    static void resume();                  // PRECONDITION: the interpreter lock is not held
};

// Never waits; test it before entering Python.
class LightPythonWork {
public:
    LightPythonWork() : _held(gate().try_lock_shared()) {}
    ~LightPythonWork() {
        if (_held) gate().unlock_shared();
    }
    LightPythonWork(const LightPythonWork&) = delete;
    LightPythonWork& operator=(const LightPythonWork&) = delete;

    explicit operator bool() const { return _held; }

private:
    static std::shared_mutex& gate();
    const bool _held;
};

// One instance's frame that the gate turned away and that has not run yet;
// heavy work that finds any waits for them. Built and destroyed on a control
// thread (it registers itself, so that heavy work can give up on it); the
// audio thread marks it, and so may a control thread while the host does not
// render the instance (deactivate). Lock-free for the audio thread.
class WaitingFrame {
public:
    WaitingFrame();
    ~WaitingFrame();
    WaitingFrame(const WaitingFrame&) = delete;
    WaitingFrame& operator=(const WaitingFrame&) = delete;

    void turnedAway() noexcept;  // again while waiting changes nothing; an abandoned frame waits again
    // It ran, or it is no longer due. Only the thread that renders the instance
    // makes an idle frame wait, so an idle one stays idle for it: no exchange then.
    void settle() noexcept {
        if (_state.load(std::memory_order_relaxed) != IDLE) settleWaiting();
    }

private:
    friend class HeavyPythonWork;
    enum State : int { IDLE, WAITING, ABANDONED };
    // PRECONDITION: the registry's lock is held.
    static void abandonAll(SharedGate::State& shared) noexcept;
    void settleWaiting() noexcept;

    SharedGate::State* const _home;  // the gate it registered with
    std::atomic<int> _state{IDLE};
    WaitingFrame* _prev = nullptr;  // the registry's list; guarded by its lock
    WaitingFrame* _next = nullptr;
};
