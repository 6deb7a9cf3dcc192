// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Python's import machinery is frozen code, its file name "<frozen ...>". It
// holds a process-wide import lock at times: an exception raised there from
// outside, or a pause there while other loaders wait, could leave that lock
// taken, and every later import in the process would wait for ever.

#include <Python.h>

// PRECONDITION: the interpreter lock is held with a state of the frame's interpreter.
inline bool inImportMachinery(PyFrameObject* frame) {
    if (!frame) return false;
    PyCodeObject* const code = PyFrame_GetCode(frame);
    PyObject* const file = code->co_filename;
    static constexpr char FROZEN[] = "<frozen ";
    bool frozen = PyUnicode_Check(file) && PyUnicode_GET_LENGTH(file) >= Py_ssize_t(sizeof FROZEN - 1);
    for (Py_ssize_t i = 0; frozen && i < Py_ssize_t(sizeof FROZEN - 1); ++i)
        frozen = PyUnicode_READ_CHAR(file, i) == Py_UCS4(FROZEN[i]);
    Py_DECREF(code);
    return frozen;
}
