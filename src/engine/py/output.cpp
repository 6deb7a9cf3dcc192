// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/output.h"

#include <algorithm>
#include <cstring>

#include "py/compiled_source.h"
#include "py/py_ref.h"
#include "util/logqueue.h"

namespace {

// Writes go to the wrapped stream unless emit takes them (it says so).
constinit const CompiledSource WRAPPERS(R"(
class _Stream:
    def __init__(self, stream, fd, emit):
        self._stream, self._fd, self._emit = stream, fd, emit
    def write(self, text):
        if self._emit(self._fd, text):
            return len(text)
        return self._stream.write(text)
    def flush(self):
        if not self._emit(self._fd, ''):
            self._stream.flush()
    def __getattr__(self, name):
        return getattr(self._stream, name)
sys.stdout = _Stream(sys.stdout, 1, emit)
sys.stderr = _Stream(sys.stderr, 2, emit)
)");

// The function pointer stays null here because FrameOutput::emit is private; FrameOutput::install
// fills it in. Function objects keep a pointer to this table, so it must have static storage.
PyMethodDef EMIT = {"emit", nullptr, METH_FASTCALL, nullptr};

// Whole lines go out at once, so that lines of different threads never mix.
constinit const CompiledSource LOG_STREAMS(R"(
class _LogStream:
    def __init__(self, stream, fd, emit):
        self._stream, self._fd, self._emit, self._pending = stream, fd, emit, ''
    def write(self, text):
        if not isinstance(text, str):
            raise TypeError('write() argument must be str, not ' + type(text).__name__)
        cut = text.rfind('\n') + 1
        if cut:
            self._emit(self._fd, self._pending + text[:cut])
            self._pending = text[cut:]
        else:
            self._pending += text
        return len(text)
    def flush(self):
        if self._pending:
            self._emit(self._fd, self._pending)
            self._pending = ''
    def __getattr__(self, name):
        return getattr(self._stream, name)
sys.stdout = _LogStream(sys.stdout, 1, emit)
sys.stderr = _LogStream(sys.stderr, 2, emit)
streams = (sys.stdout, sys.stderr)
)");

// emit(fd, text) of a log stream.
PyObject* logEmit(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 2 || !PyUnicode_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "emit(fd, text)");
        return nullptr;
    }
    // Anything other than 1 goes to standard error.
    const int fd = PyLong_AsLong(args[0]) == 1 ? 1 : 2;
    // As Python's own standard error does with what it cannot encode.
    const PyRef bytes = PyUnicode_AsEncodedString(args[1], "utf-8", "backslashreplace");
    if (!bytes) return nullptr;
    // The pointer stays valid while the lock is released, because bytes keeps its reference until
    // the function returns.
    const char* const data = PyBytes_AS_STRING(static_cast<PyObject*>(bytes));
    const std::size_t size = std::size_t(PyBytes_GET_SIZE(static_cast<PyObject*>(bytes)));
    // Released while it waits for the descriptor, as Python's own streams do.
    Py_BEGIN_ALLOW_THREADS LogQueue::write(fd, data, size);
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef LOG_EMIT = {"emit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&logEmit)), METH_FASTCALL,
                        nullptr};

// What a detached wrapper reads: never in a frame.
FrameOutput DETACHED;

}  // namespace

// Runs the script in a fresh dictionary that holds only what it needs, then hands out its streams
// tuple. That reference keeps both wrappers alive even if a module later rebinds sys.stdout.
PyObject* LogStreams::install() {
    const PyRef emit = PyCFunction_New(&LOG_EMIT, nullptr);
    const PyRef sys = PyImport_ImportModule("sys");
    const PyRef globals = PyDict_New();
    if (!emit || !sys || !globals || PyDict_SetItemString(globals, "sys", sys) < 0 ||
        PyDict_SetItemString(globals, "emit", emit) < 0 || !PyRef(LOG_STREAMS.run(globals))) {
        PyRef::printError();
        return nullptr;
    }
    // The new reference must be taken before globals is dropped on return, which may free the
    // tuple.
    return Py_XNewRef(PyDict_GetItemString(globals, "streams"));  // borrowed from globals
}

void FrameOutput::install() {
    EMIT.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&FrameOutput::emit));
    // The capsule has no name, so emit must also ask for it with a null name.
    _capsule = PyCapsule_New(this, nullptr, nullptr);
    // The function holds its own reference to the capsule as self, so the capsule outlives the one
    // dropped in detach.
    const PyRef emit = _capsule ? PyCFunction_New(&EMIT, _capsule) : nullptr;
    const PyRef sys = PyImport_ImportModule("sys");
    const PyRef globals = PyDict_New();
    if (!emit || !sys || !globals || PyDict_SetItemString(globals, "sys", sys) < 0 ||
        PyDict_SetItemString(globals, "emit", emit) < 0 || !PyRef(WRAPPERS.run(globals)))
        PyRef::printError();
}

// Wrappers may outlive this object, so their shared capsule is pointed at DETACHED. Its _inFrame
// stays false, hence emit answers False and the text goes to the wrapped stream.
void FrameOutput::detach() {
    if (_capsule && PyCapsule_SetPointer(_capsule, &DETACHED) < 0) PyErr_Clear();
    Py_CLEAR(_capsule);
}

FrameOutput::Frame::~Frame() {
    if (_output._used) _output.queueLine();
    _output._inFrame = false;
}

PyObject* FrameOutput::emit(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    auto* const output = static_cast<FrameOutput*>(PyCapsule_GetPointer(self, nullptr));
    Py_ssize_t length = 0;
    const char* const text = output && output->_inFrame && count == 2 && PyUnicode_Check(args[1])
                                 ? PyUnicode_AsUTF8AndSize(args[1], &length)
                                 : nullptr;
    // Text is also null when the string has no UTF-8 form, such as a lone surrogate. An empty
    // string is not null: a flush inside a frame returns True, queues nothing and leaves the file
    // alone.
    if (!text) {
        PyErr_Clear();
        Py_RETURN_FALSE;  // the wrapped stream does it, or says what is wrong
    }
    output->append(PyLong_AsLong(args[0]) == 1 ? 1 : 2, text, std::size_t(length));
    Py_RETURN_TRUE;
}

void FrameOutput::append(int fd, const char* text, std::size_t length) {
    // The buffer holds text of one descriptor at a time, so an unfinished line goes out before the
    // other descriptor's text starts.
    if (_used && fd != _fd) queueLine();
    _fd = fd;
    while (length) {
        const char* const end = static_cast<const char*>(std::memchr(text, '\n', length));
        // Takes up to and including the newline, or whatever fits. With an empty buffer, "ab\ncd"
        // queues 3 bytes and keeps 2; 1500 bytes without a newline queue 1024 and keep 476. A full
        // buffer is queued at once, so there is room for at least one byte on each pass and the
        // loop always advances.
        const std::size_t part = std::min(end ? std::size_t(end - text + 1) : length, sizeof _line - _used);
        std::memcpy(_line + _used, text, part);
        _used += part;
        text += part, length -= part;
        if (_line[_used - 1] == '\n' || _used == sizeof _line) queueLine();
    }
}

// Passes an explicit length, since _line has no terminating null.
void FrameOutput::queueLine() {
    LogQueue::push(_fd, _line, _used);
    _used = 0;
}
