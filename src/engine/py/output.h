// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Python's sys.stdout and sys.stderr in one sub-interpreter: while a frame runs
// on the audio thread, what Python writes there (print, a traceback) goes
// line by line into the log queue instead of to a file; at any other time it
// goes to the files as before. Allocates nothing of its own once installed.

#include <Python.h>

#include <cstddef>

// sys.stdout and sys.stderr of each sub-interpreter: Python's own streams would
// block a thread of ours for ever on a full pipe nobody reads, and a failed
// write to a closed one raises in whatever code printed. These write each line
// through the log queue (LogQueue::write) with the lock released, and never
// fail. Any thread.
namespace LogStreams {

// PRECONDITION for both: the lock is held with the sub-interpreter.
// Replaces sys.stdout and sys.stderr; the new reference holds both streams (null, printed, on failure).
PyObject* install();

}  // namespace LogStreams

class FrameOutput {
public:
    FrameOutput() = default;
    FrameOutput(const FrameOutput&) = delete;
    FrameOutput& operator=(const FrameOutput&) = delete;

    // PRECONDITION for both: the lock is held with the sub-interpreter.
    // Wraps sys.stdout and sys.stderr; a failure is printed and leaves them as they were.
    void install();
    // From now on the wrappers write to the files, whatever becomes of this object.
    void detach();

    // The frame's scope; the lock is held for all of it. A line left
    // unfinished at its end is queued as it is.
    class Frame {
    public:
        explicit Frame(FrameOutput& output) : _output(output) { output._inFrame = true; }
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        FrameOutput& _output;
    };

private:
    static PyObject* emit(PyObject* self, PyObject* const* args, Py_ssize_t count);
    void append(int fd, const char* text, std::size_t length);
    void queueLine();

    PyObject* _capsule = nullptr;  // owned; points here until detach
    bool _inFrame = false;
    int _fd = 2;
    std::size_t _used = 0;
    char _line[1024];
};
