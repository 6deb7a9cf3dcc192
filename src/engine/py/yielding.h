// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A long import on a loader thread lets frames in (docs/threads.md): for the
// scope of this object the calling thread state lets turned-away frames run
// between two lines of the module's own code, and lets go of the gate while
// time.sleep waits. Once carryOn turns false (the instance is cleaned up) the
// module's next line raises KeyboardInterrupt, there and never inside Python's
// import machinery, where it could leave the process-wide import lock taken.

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
