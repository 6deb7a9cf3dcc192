#include "py/stack_depth.h"

#include <Python.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "py/py.h"

namespace {

// Twice the most measured per level (868 bytes, a __getattr__ calling itself
// with Debian's libpython 3.11), and room below for the C code the deepest
// level calls (formatting the RecursionError, writing a log line).
constexpr std::uintptr_t BYTES_PER_LEVEL = 2048;
constexpr std::uintptr_t RESERVE = 64 * 1024;

// The lowest address of the calling thread's stack, 0 when unknown.
std::uintptr_t stackLow() noexcept {
    thread_local std::uintptr_t low = 0;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0) low = reinterpret_cast<std::uintptr_t>(address);
            pthread_attr_destroy(&attr);
        }
    }
    return low;
}

// The recursion depth the calling thread's stack holds beyond the current one.
long levelsLeft() noexcept {
    const std::uintptr_t low = stackLow();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (!low || here < low + RESERVE) return low ? 0 : Py_GetRecursionLimit();
    return long((here - low - RESERVE) / BYTES_PER_LEVEL);
}

int depth() noexcept {
    const PyThreadState* const state = PyThreadState_Get();
    return state->recursion_limit - state->recursion_remaining;
}

// The most that can be set from the current depth; at least 1, so that Python still runs.
int allowed(long wanted) noexcept { return int(std::max(1L, std::min(wanted, depth() + levelsLeft()))); }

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
    const int limit = Py_GetRecursionLimit();
    if (const int most = allowed(limit); most < limit) Py_SetRecursionLimit(most);
}

void StackDepth::install() {
    const PyRef sys = PyImport_ImportModule("sys");
    const PyRef original = sys ? sys.getAttr("setrecursionlimit") : PyRef(nullptr);
    const PyRef wrapper = original ? PyCFunction_New(&SET_RECURSION_LIMIT, original) : nullptr;
    if (!wrapper || PyObject_SetAttrString(sys, "setrecursionlimit", wrapper) < 0) PyRef::printError();
}
