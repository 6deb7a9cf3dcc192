// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/stack_depth.h"

#include <Python.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "py/cpython_private.h"
#include "py/py_ref.h"

namespace {

// Twice the most measured per level (868 bytes, a __getattr__ calling itself
// with Debian's libpython 3.11), and room below for the C code the deepest
// level calls (formatting the RecursionError, writing a log line).
constexpr std::uintptr_t BYTES_PER_LEVEL = 2048;
constexpr std::uintptr_t RESERVE = 64 * 1024;

// What a thread knows of its stack, and what its last cap() found.
struct ThreadStack {
    bool asked = false;
    std::uintptr_t low = 0;  // the stack's lowest address, 0 when unknown
    // The last cap(): from this address at this depth, the limit it left.
    std::uintptr_t here = 0;
    int depth = 0;
    int limit = 0;
};

// The calling thread's: one thread-local look-up per cap().
ThreadStack& threadStack() noexcept {
    thread_local ThreadStack stack;
    if (!stack.asked) {
        stack.asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0)
                stack.low = reinterpret_cast<std::uintptr_t>(address);
            pthread_attr_destroy(&attr);
        }
    }
    return stack;
}

std::uintptr_t here() noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// The recursion depth the calling thread's stack holds beyond the current one.
long levelsLeft(std::uintptr_t low, std::uintptr_t at) noexcept {
    if (!low || at < low + RESERVE) return low ? 0 : Py_GetRecursionLimit();
    return long((at - low - RESERVE) / BYTES_PER_LEVEL);
}

int depth() noexcept { return CPythonPrivate::recursionDepth(PyThreadState_Get()); }

// The most that can be set from the current depth; at least 1, so that Python still runs.
int allowed(long wanted) noexcept {
    return int(std::max(1L, std::min(wanted, depth() + levelsLeft(threadStack().low, here()))));
}

// sys.setrecursionlimit(limit), through the original (self) with the limit capped.
PyObject* setRecursionLimit(PyObject* original, PyObject* limit) {
    const long wanted = PyLong_Check(limit) ? PyLong_AsLong(limit) : 0;
    if (wanted <= 0 || PyErr_Occurred()) return PyObject_CallOneArg(original, limit);  // its own error
    const PyRef capped = PyLong_FromLong(allowed(wanted));
    return capped ? PyObject_CallOneArg(original, capped) : nullptr;
}

PyMethodDef SET_RECURSION_LIMIT = {"setrecursionlimit", &setRecursionLimit, METH_O,
                                   "Sets the recursion limit, at most what this thread's stack holds."};

}  // namespace

void StackDepth::cap() noexcept {
    ThreadStack& stack = threadStack();
    const int limit = Py_GetRecursionLimit();
    const int depthNow = CPythonPrivate::recursionDepth(PyThreadState_Get());
    const std::uintptr_t at = here();
    // Entering again as before (a frame after a frame), with the limit left then: it holds.
    if (limit == stack.limit && depthNow == stack.depth && at >= stack.here) return;
    const int most = int(std::max(1L, std::min(long(limit), depthNow + levelsLeft(stack.low, at))));
    if (most < limit) Py_SetRecursionLimit(most);
    stack.here = at;
    stack.depth = depthNow;
    stack.limit = std::min(most, limit);
}

void StackDepth::install() {
    const PyRef sys = PyImport_ImportModule("sys");
    const PyRef original = sys ? sys.getAttr("setrecursionlimit") : PyRef(nullptr);
    const PyRef wrapper = original ? PyCFunction_New(&SET_RECURSION_LIMIT, original) : nullptr;
    if (!wrapper || PyObject_SetAttrString(sys, "setrecursionlimit", wrapper) < 0) PyRef::printError();
}
