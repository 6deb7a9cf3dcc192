// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Python source of ours that every sub-interpreter runs (its log streams, its
// guards, the frames' error printer), compiled once per process: the first
// sub-interpreter to run it keeps its code as marshal bytes, and each one
// after makes its own code object from them, which costs a small part of a
// compile and leaves far less freed memory behind. Code objects themselves
// are never shared between sub-interpreters. Any thread, lock held.

#include <Python.h>

#include <atomic>
#include <string>

class CompiledSource {
public:
    // source lives as long as this object (a literal).
    explicit constexpr CompiledSource(const char* source) : _source(source) {}
    // The bytes are never freed: a loader thread that a cleanup left running
    // may still create a sub-interpreter while the process's static objects
    // are destroyed at exit. A few KiB per load of the library.
    ~CompiledSource() = default;
    CompiledSource(const CompiledSource&) = delete;
    CompiledSource& operator=(const CompiledSource&) = delete;

    // Runs the source as PyRun_String does with Py_file_input, in globals, which
    // it also takes as locals and gives the builtins unless they name their own:
    // the result as a new reference, or null with the error pending.
    // PRECONDITION: the lock is held with a sub-interpreter's thread state.
    PyObject* run(PyObject* globals) const;

private:
    // A new code object, or null with the error pending.
    PyObject* code() const;

    const char* const _source;
    // Published once, by whichever thread compiled first; the others' copies are dropped.
    mutable std::atomic<const std::string*> _marshalled{nullptr};
};
