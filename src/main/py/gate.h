#pragma once
// Creating, importing into and ending a sub-interpreter hold the interpreter
// lock inside C code for milliseconds at a stretch (Python 3.11 has one lock
// for all sub-interpreters), longer than an audio period. Such heavy work holds
// this process-wide gate exclusively and may wait for it; a frame on the audio
// thread only tries it shared and, when the gate is taken, fires later instead
// of waiting. Shared holders never exclude each other, so audio threads of
// several instances never delay one another here. Frames that were turned away
// run before the next heavy work starts.

#include <chrono>
#include <shared_mutex>

class HeavyPythonWork {
public:
    // Waits for running frames to finish, and for turned-away ones to run (at most MAX_YIELD).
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
    static bool framesWaiting() noexcept;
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
// heavy work that finds any waits for them. Used by the audio thread only.
class WaitingFrame {
public:
    WaitingFrame() = default;
    ~WaitingFrame() { settle(); }
    WaitingFrame(const WaitingFrame&) = delete;
    WaitingFrame& operator=(const WaitingFrame&) = delete;

    void turnedAway() noexcept;  // again while waiting changes nothing
    void settle() noexcept;      // it ran, or it is no longer due

private:
    bool _waiting = false;
};
