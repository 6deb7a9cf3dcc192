// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/interpreter.h"

#include <cassert>
#include <utility>

#include "py/cpython_private.h"
#include "py/gate.h"
#include "py/guards.h"
#include "py/output.h"
#include "py/python.h"
#include "py/stack_depth.h"
#include "util/log.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("python");

namespace {

// Holds the interpreter lock with one thread state for a scope, also when the scope throws.
class Hold {
public:
    explicit Hold(PyThreadState* state) { PyEval_RestoreThread(state); }
    ~Hold() { PyEval_SaveThread(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

void appendToPath(const boost::filesystem::path& dir) {
    if (dir.empty()) return;
    const PyRef sys = Interpreter::import("sys");
    const PyRef path = sys ? sys.getAttr("path") : PyRef(nullptr);
    // Decoded as a string value, so no character of the path is ever read as code.
    const PyRef entry = PyUnicode_DecodeFSDefaultAndSize(dir.c_str(), Py_ssize_t(dir.native().size()));
    if (!path || !entry || PyList_Append(path, entry) < 0) {
        TOBRELUND_ERROR("Failed to add to the module search path: %s", dir.c_str());
        PyRef::printError();
    }
}

}  // namespace

Interpreter::Interpreter(const Python& python, const std::function<void()>& init, std::string what)
    : _python(python), _what(std::move(what)), _state(nullptr), _creator(std::this_thread::get_id()) {
    TOBRELUND_DEBUG("Creating new sub-interpreter.");
    const HeavyPythonWork heavy;
    PyThreadState* const main = python;
    assert(main);
    PyEval_RestoreThread(main);
    // Isolated from threads and fork: a thread of a patch's would hold the one
    // interpreter lock against every other sub-interpreter (its drop requests
    // reach its own interpreter only), and a forked child is a copy of the host.
    // Starting either raises Python's own RuntimeError.
    _state = CPythonPrivate::newInterpreter(true);
    assert(_state);
    assert(main != _state);
    assert(PyThreadState_Get() == _state);
    ++python._live;
    try {
        _streams = LogStreams::install();
        Guards::install(python.stdlibExtensions());
        StackDepth::install();
        StackDepth::cap();
        if ((_spare = PyThreadState_New(PyThreadState_GetInterpreter(_state))))
            _spare->thread_id = python.watchdog().threadIdent();  // else the target's id would find it first
        for (const std::string& dir : python.sitePackages()) appendToPath(dir);
        init();
    } catch (...) {
        // The destructor will not run: end the sub-interpreter here.
        PyErr_Clear();
        deleteSpare();
        Py_CLEAR(_streams);
        Py_EndInterpreter(_state);
        PyThreadState_Swap(main);
        PyEval_SaveThread();
        --python._live;
        throw;
    }
    PyErr_Clear();
    PyEval_SaveThread();
    TOBRELUND_DEBUG("Created: %p", (void*)_state);
}

Interpreter::Interpreter(const boost::filesystem::path& first, const boost::filesystem::path& second,
                         const Python& python, std::string what)
    : Interpreter(
          python,
          [&] {
              appendToPath(first);
              appendToPath(second);
          },
          std::move(what)) {}

Interpreter::~Interpreter() {
    if (std::this_thread::get_id() != _creator) {
        TOBRELUND_ERROR("Sub-interpreter %p ended off its creating thread: left alive.", (void*)_state);
        return;
    }
    const HeavyPythonWork heavy;
    {
        const std::lock_guard<std::mutex> lock(_python.watchdog().interrupting());
        PyEval_RestoreThread(_state);
        deleteSpare();
    }
    // Ending would wait for the threads that threading knows, starting with the
    // thread that first imported it: the audio thread, when a frame did, which
    // never comes here (isolation does not change that). Python code cannot
    // start threads here, so nothing is left to wait for, and unknown to the
    // ending, threading cannot hang it.
    if (PyObject* const modules = PyImport_GetModuleDict(); PyDict_DelItemString(modules, "threading") < 0)
        PyErr_Clear();
    Py_CLEAR(_streams);
    TOBRELUND_DEBUG("Ending sub-interpreter: %p", (void*)_state);
    Py_EndInterpreter(_state);
    // Ending leaves the lock held with no current thread state; give it back through main.
    PyThreadState_Swap(_python);
    PyEval_SaveThread();
    --_python._live;
}

void Interpreter::deleteSpare() {
    if (!_spare) return;
    PyThreadState_Clear(_spare);
    PyThreadState_Delete(_spare);
    _spare = nullptr;
}

Interpreter::Guarded::Guarded(const Interpreter& interpreter, Watchdog::Clock::duration budget, const char* kind,
                              const char* consequence) noexcept
    : Watchdog::Section(interpreter._python.watchdog(), interpreter._state, interpreter._spare, budget,
                        interpreter._what.c_str(), kind, consequence) {}

Interpreter::Entered::Entered(const Interpreter& interpreter) {
    PyEval_RestoreThread(interpreter._state);
    StackDepth::cap();  // the host's audio thread may have a small stack
}

Interpreter::Entered::~Entered() {
    PyErr_Clear();
    PyEval_SaveThread();
}

void Interpreter::runTask(const std::function<void()>& task) const {
    {
        const Hold hold(_state);
        StackDepth::cap();
        struct Clear {
            ~Clear() { PyErr_Clear(); }
        } const clear;
        task();
    }
    // A patch's import may have closed a standard descriptor that the host reuses next.
    LogQueue::lookAtDescriptors();
}

void Interpreter::runTask(const std::function<void()>& task, Watchdog::Clock::duration budget, const char* kind) const {
    runTask([&] {
        const Guarded guarded(*this, budget, kind);
        task();
    });
}

PyRef Interpreter::import(const char* module) {
    PyRef imported = PyImport_ImportModule(module);
    if (!imported) PyErr_Clear();
    return PyRef(imported.release());
}

PyRef Interpreter::importKeepingError(const char* module) { return PyImport_ImportModule(module); }

void Interpreter::execute(const std::string& code) {
    const PyRef main = Py_XNewRef(PyImport_AddModule("__main__"));  // AddModule lends its result
    if (!main) {
        PyRef::printError();
        return;
    }
    PyObject* const globals = PyModule_GetDict(main);  // borrowed from main, which we hold
    const PyRef result = PyRun_StringFlags(code.c_str(), Py_file_input, globals, globals, nullptr);
    if (!result) PyRef::printError();
}
