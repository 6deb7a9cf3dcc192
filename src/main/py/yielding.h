#pragma once
// An import on a loader thread holds the heavy-work gate, and a module's code
// may run for seconds there (a long computation, a sleep). For the scope of
// this object the calling thread state lets turned-away frames run between
// two lines of Python, and lets go of the gate while time.sleep waits.
// Other calls that block in C still hold frames back until they return.
// Holding the gate all along for longer than the watchdog's IMPORT_BUDGET of
// computing (a loop that removed our trace function, a long C call), it turns
// every frame away meanwhile: the watchdog interrupts it then, as at the scan.
// Once carryOn turns false (the instance is cleaned up) the module's next line
// raises KeyboardInterrupt: raised there, never inside Python's import
// machinery, where an exception from outside could leave its process-wide
// lock taken and every later import in the process waiting for ever.

#include <Python.h>

#include <atomic>

#include "py/watchdog.h"

class YieldingToFrames {
public:
    // PRECONDITION: the interpreter lock is held, and the gate through a HeavyPythonWork;
    // guarded is the import's watchdog section, which outlives this object.
    YieldingToFrames(const char* what, const std::atomic<bool>* carryOn, const Watchdog::Section& guarded);
    ~YieldingToFrames();
    YieldingToFrames(const YieldingToFrames&) = delete;
    YieldingToFrames& operator=(const YieldingToFrames&) = delete;
};
