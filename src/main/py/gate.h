#pragma once
// Creating, importing into and ending a sub-interpreter hold the interpreter
// lock inside C code for milliseconds at a stretch (Python 3.11 has one lock
// for all sub-interpreters), longer than an audio period. Such heavy work holds
// this process-wide gate exclusively and may wait for it; a frame on the audio
// thread only tries it shared and, when the gate is taken, fires later instead
// of waiting. Shared holders never exclude each other, so audio threads of
// several instances never delay one another here. Heavy work that turned
// frames away lets them in before the next heavy work starts.

#include <chrono>
#include <cstdint>
#include <shared_mutex>

class HeavyPythonWork {
public:
    HeavyPythonWork();  // waits for running frames to finish, and for turned-away ones to run
    ~HeavyPythonWork();
    HeavyPythonWork(const HeavyPythonWork&) = delete;
    HeavyPythonWork& operator=(const HeavyPythonWork&) = delete;

private:
    std::chrono::steady_clock::time_point _start;
    std::uint64_t _refusedAtStart = 0;
};

// Never waits; test it before entering Python.
class LightPythonWork {
public:
    LightPythonWork();
    ~LightPythonWork();
    LightPythonWork(const LightPythonWork&) = delete;
    LightPythonWork& operator=(const LightPythonWork&) = delete;

    explicit operator bool() const { return _held; }

private:
    const bool _held;
};
