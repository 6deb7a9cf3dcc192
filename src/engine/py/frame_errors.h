// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The errors a program's frames raise, told once: the first error of a kind
// (its exception type and the code and line that raised it) has its traceback
// printed, later ones of that kind are only counted, and the count goes out as
// one WARN line when asked for (at a note-on) or when the kind is pushed out by
// others. Tracebacks take their source lines from a cache filled at load, so a
// frame never opens or stats a file on the audio thread.
//
// One per program; PRECONDITION of every operation: the lock is held with the
// program's sub-interpreter. report and reportRepeats run on the audio thread
// and allocate nothing of their own.

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

class FrameErrors {
public:
    // program names the WARN lines and must outlive this object.
    explicit FrameErrors(const char* program) : _program(program) {}
    FrameErrors(const FrameErrors&) = delete;
    FrameErrors& operator=(const FrameErrors&) = delete;

    // At load, after the import: caches the source of every loaded module whose
    // file lies under one of dirs, and prepares the printer. A failure is
    // printed; frames' tracebacks then go out as one line each.
    void install(const std::vector<std::string>& dirs);
    // Drops every reference, before the sub-interpreter ends.
    void release();

    // Reports the pending Python error, if any, and clears it.
    void report();
    // One line per kind raised again since its traceback or its last count.
    void reportRepeats();
    // Reports the pending Python error, if any, as one WARN line that begins
    // with what and ends with Python's reason; clears it.
    void reportInOneLine(const char* what);

private:
    struct Kind {
        PyObject* type = nullptr;  // owned; null for a free slot
        PyObject* code = nullptr;  // owned; the innermost traceback entry's, null without one
        int line = 0;
        unsigned long repeats = 0;
    };
    // Kinds remembered at once: a frame that raises a few different errors
    // every frame still prints each traceback once.
    static constexpr std::size_t KINDS = 4;

    void print(PyObject* type, PyObject* value);
    void reportRepeats(Kind& kind);

    const char* const _program;
    PyObject* _show = nullptr;  // owned; prints an exception's traceback from the cache
    std::array<Kind, KINDS> _kinds;
    std::size_t _oldest = 0;  // the slot a new kind takes once all are used
};
