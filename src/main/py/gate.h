#pragma once
// Creating, importing into and ending a sub-interpreter hold the interpreter
// lock inside C code for milliseconds at a stretch (Python 3.11 has one lock
// for all sub-interpreters), longer than an audio period. Such heavy work holds
// this process-wide gate exclusively and may wait for it; a frame on the audio
// thread only tries it shared and, when the gate is taken, fires later instead
// of waiting. Shared holders never exclude each other, so audio threads of
// several instances never delay one another here.

#include <shared_mutex>

class HeavyPythonWork {
public:
    HeavyPythonWork();  // waits for running frames to finish
    ~HeavyPythonWork();
    HeavyPythonWork(const HeavyPythonWork&) = delete;
    HeavyPythonWork& operator=(const HeavyPythonWork&) = delete;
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
