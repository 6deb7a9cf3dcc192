#pragma once
// Creating, importing into and ending a sub-interpreter hold the interpreter
// lock inside C code for milliseconds at a stretch (Python 3.11 has one lock
// for all sub-interpreters), longer than an audio period. Such heavy work holds
// this process-wide gate exclusively and may wait for it; a frame on the audio
// thread only tries it shared and, when the gate is taken, fires later instead
// of waiting. Shared holders never exclude each other, so audio threads of
// several instances never delay one another here. Frames that were turned away
// run before the next heavy work starts; a frame whose host has stopped
// rendering its instance holds heavy work back once, for MAX_YIELD, and no
// more until it is tried again.

#include <atomic>
#include <chrono>
#include <shared_mutex>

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
    static void pause();   // the interpreter lock may be held, by a call about to let go of it
    static void resume();  // PRECONDITION: the interpreter lock is not held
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
    void settle() noexcept;      // it ran, or it is no longer due

private:
    friend class HeavyPythonWork;
    enum State : int { IDLE, WAITING, ABANDONED };
    // PRECONDITION: the registry's lock is held.
    static void abandonAll() noexcept;

    std::atomic<int> _state{IDLE};
    WaitingFrame* _prev = nullptr;  // the registry's list; guarded by its lock
    WaitingFrame* _next = nullptr;
};
