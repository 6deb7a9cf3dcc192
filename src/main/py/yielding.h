#pragma once
// An import on a loader thread holds the heavy-work gate, and a module's code
// may run for seconds there (a long computation, a sleep). For the scope of
// this object the calling thread state lets turned-away frames run between
// two lines of Python, and lets go of the gate while time.sleep waits.
// Other calls that block in C still hold frames back until they return.
// Once carryOn turns false (the instance is cleaned up) the module's next line
// raises KeyboardInterrupt: raised there, never inside Python's import
// machinery, where an exception from outside could leave its process-wide
// lock taken and every later import in the process waiting for ever.

#include <Python.h>

#include <atomic>

class YieldingToFrames {
public:
    // PRECONDITION: the interpreter lock is held, and the gate through a HeavyPythonWork.
    YieldingToFrames(const char* what, const std::atomic<bool>* carryOn);
    ~YieldingToFrames();
    YieldingToFrames(const YieldingToFrames&) = delete;
    YieldingToFrames& operator=(const YieldingToFrames&) = delete;
};
