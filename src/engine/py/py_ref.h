// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An owning reference to a Python object, with the few conversions the
// synthesiser needs. PRECONDITION of every operation: the calling thread holds
// the interpreter lock (inside Interpreter::runTask or an interpreter's init).

#include <Python.h>

#include <cstdint>
#include <optional>

class PyRef {
public:
    // Takes over a reference the caller owns (every call used here returns a new one).
    PyRef(PyObject* ptr) : _ptr(ptr) {}
    ~PyRef() { Py_XDECREF(_ptr); }
    PyRef(const PyRef&) = delete;

    PyRef& operator=(PyObject* ptr);
    // Takes the new reference before dropping the old one: safe for self-assignment.
    PyRef& operator=(const PyRef& that);

    explicit operator bool() const { return _ptr; }
    operator PyObject*() const { return _ptr; }

    // Null when absent; an AttributeError is discarded, any other error is printed.
    PyRef getAttr(const char* name) const;
    // Each prints and clears the Python error when the assignment fails.
    void setAttr(const char* name, long value) const;
    void setAttr(const char* name, double value) const;
    void setAttr(const char* name, const PyRef& value) const;

    // The object's float value (Python's float protocol), or none when it has
    // none; the conversion error is cleared.
    std::optional<double> numberValue() const;
    // The numeric conversions read a value without a float conversion as -1.0,
    // as Python's own conversion does, and never leave its error pending.
    float numberToFloat() const;
    // Rounded half away from zero; NaN reads as -1, values beyond the type saturate.
    int numberRoundToInt() const;
    // Rounded half away from zero; NaN and negative values read as 0, too large saturates.
    std::uint64_t numberRoundToUnsignedLong() const;
    // Python's truth value; an object whose truth test raises reads as false.
    bool boolValue() const;

    // Calls the object with the arguments built from format (Py_BuildValue) and
    // drops the result; a raising call has its traceback printed and cleared.
    void callVoid(const char* format, ...) const;

    // The string encoded with the file-system encoding; null (error cleared) for a non-string.
    PyRef toPathBytes() const;
    // The bytes object's data, valid while it lives.
    const char* unwrapBytes() const { return PyBytes_AsString(_ptr); }

    // Prints the pending error with its traceback on standard error and clears
    // it. Unlike PyErr_Print, a SystemExit never ends the host's process.
    static void printError();

    // Hands the reference over to the caller.
    PyObject* release() {
        PyObject* ptr = _ptr;
        _ptr = nullptr;
        return ptr;
    }

private:
    PyObject* _ptr;
};
