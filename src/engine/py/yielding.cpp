// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/yielding.h"

#include <atomic>

#include "py/gate.h"
#include "py/machinery.h"
#include "util/log.h"

TOBRELUND_LOGGER("watchdog");

namespace {

// time.sleep's C function: one for every sub-interpreter, as the module is built in.
std::atomic<PyCFunction> SLEEP{nullptr};
thread_local bool paused = false;  // in a sleep, with the gate let go
thread_local const char* importing = nullptr;
thread_local const std::atomic<bool>* carryingOn = nullptr;
thread_local bool reported = false;
thread_local const Watchdog::Section* holding = nullptr;

constexpr const char* HOLDING_ON = "Import held Python for 5 s without letting frames in";
static_assert(Watchdog::IMPORT_BUDGET == std::chrono::seconds(5), "the line gives the budget");

// The gate is ours again: it may be held so long, no longer.
void held() { holding->restart(Watchdog::IMPORT_BUDGET, HOLDING_ON); }

void pauseHolding() {
    holding->restart(Watchdog::NO_DEADLINE, HOLDING_ON);
    HeavyPythonWork::pause();
    paused = true;
}

void resumeWithoutTheLock() {
    PyThreadState* const state = PyEval_SaveThread();  // frames holding the gate may need it
    HeavyPythonWork::resume();
    PyEval_RestoreThread(state);
    paused = false;
    held();
}

bool inModuleCode(PyFrameObject* frame) { return !inImportMachinery(frame); }

int atEachLine(PyObject*, PyFrameObject* frame, int what, PyObject*) {
    if (what != PyTrace_LINE || paused) return 0;
    if (carryingOn && !carryingOn->load() && inModuleCode(frame)) {
        if (!reported) TOBRELUND_ERROR("[%s] Import still running at cleanup: interrupted.", importing);
        reported = true;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return -1;  // raised in this line of the module; again at the next, should it be caught
    }
    if (HeavyPythonWork::framesWaiting() && inModuleCode(frame)) {
        pauseHolding();
        resumeWithoutTheLock();
    }
    return 0;
}

bool isSleep(PyObject* function) {
    return function && PyCFunction_Check(function) && PyCFunction_GetFunction(function) == SLEEP.load();
}

int aroundSleeps(PyObject*, PyFrameObject* frame, int what, PyObject* function) {
    if (what == PyTrace_C_CALL && !paused && isSleep(function) && inModuleCode(frame)) {
        pauseHolding();  // the sleep lets go of the interpreter lock at once
    } else if ((what == PyTrace_C_RETURN || what == PyTrace_C_EXCEPTION) && paused) {
        resumeWithoutTheLock();
    }
    return 0;
}

}  // namespace

YieldingToFrames::YieldingToFrames(const char* what, const std::atomic<bool>* carryOn,
                                   const Watchdog::Section& guarded) {
    importing = what;
    carryingOn = carryOn;
    reported = false;
    holding = &guarded;
    held();
    if (!SLEEP.load()) {
        PyObject* const time = PyImport_ImportModule("time");
        PyObject* const sleep = time ? PyObject_GetAttrString(time, "sleep") : nullptr;
        if (sleep && PyCFunction_Check(sleep)) SLEEP = PyCFunction_GetFunction(sleep);
        Py_XDECREF(sleep);
        Py_XDECREF(time);
        PyErr_Clear();
    }
    PyEval_SetTrace(atEachLine, nullptr);
    PyEval_SetProfile(aroundSleeps, nullptr);
}

YieldingToFrames::~YieldingToFrames() {
    PyEval_SetTrace(nullptr, nullptr);
    PyEval_SetProfile(nullptr, nullptr);
    if (paused) resumeWithoutTheLock();
    holding->restart(Watchdog::NO_DEADLINE, HOLDING_ON);
    carryingOn = nullptr;
}
