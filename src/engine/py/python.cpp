// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/python.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cassert>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "py/gate.h"
#include "py/py_ref.h"
#include "util/image_hold.h"
#include "util/log.h"

TOBRELUND_LOGGER("python");

namespace {

// The host opens us RTLD_LOCAL, which keeps libpython's symbols from the C
// extension modules (_decimal, _ctypes, ...) that Python loads later. Promote
// the very libpython we are bound to; the handle is never closed.
bool promoteLibPython() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) {
        TOBRELUND_WARN("Cannot locate libpython; C extension modules may fail to import.");
        return false;
    }
    if (!dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD)) {
        TOBRELUND_WARN("Cannot make %s global; C extension modules may fail to import.", info.dli_fname);
        return false;
    }
    return true;
}

// The libpython we are bound to reports its version as "X.Y.Z ...".
bool boundVersionMatches() {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d.", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    return std::strncmp(Py_GetVersion(), expected, std::strlen(expected)) == 0;
}

// In our allocator library (src/heap), which every copy of the plug-in shares;
// a program of its own that links the engine (the tracer) may go without it.
extern "C" __attribute__((weak)) void tobrelund_python_heap_install();

bool initialize() {
    // Python's raw allocations from one heap that all threads share, not from
    // a malloc arena per loader thread. The sanitizers keep malloc's: they
    // check Python's blocks there, and see the pointers those blocks hold.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (tobrelund_python_heap_install) tobrelund_python_heap_install();
#endif
    // Like Python's own start-up, a C or POSIX locale means UTF-8 mode, but
    // without coercing the locale: that belongs to the host.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a query, once, at load: only a setlocale meanwhile races it
    const char* const ctype = std::setlocale(LC_CTYPE, nullptr);
    preconfig.utf8_mode = !ctype || !std::strcmp(ctype, "C") || !std::strcmp(ctype, "POSIX");
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) {
        TOBRELUND_ERROR("Failed to initialise Python (%s), running without it.",
                        status.err_msg ? status.err_msg : "no reason given");
        return false;
    }

    PyConfig config;
    // Isolated: the host's PYTHONPATH, PYTHONHOME or a python3 on its PATH
    // must not swap the standard library we were built against.
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;  // the host owns the signals
    config.buffered_stdio = 0;           // module output stays in order with our log lines
    config.write_bytecode = 0;           // a module edited twice in one second is never read stale
    // Every sub-interpreter would run site again, a third of its start-up; the
    // directories site adds are added by hand instead (sitePackages).
    config.site_import = 0;
    status = PyConfig_SetBytesString(&config, &config.home, TOBRELUND_PYTHON_HOME);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        TOBRELUND_ERROR("Failed to initialise Python (%s), running without it.",
                        status.err_msg ? status.err_msg : "no reason given");
        return false;
    }
    return true;
}

// The third-party package directories that site would add, those that exist.
std::vector<std::string> findSitePackages() {
    std::vector<std::string> dirs;
    const PyRef site = PyImport_ImportModule("site");
    const PyRef found = site ? PyObject_CallMethod(site, "getsitepackages", nullptr) : nullptr;
    const PyRef list = found ? PySequence_List(found) : nullptr;
    for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list.operator PyObject*()); ++i) {
        const PyRef bytes = PyUnicode_Check(PyList_GET_ITEM(list.operator PyObject*(), i))
                                ? PyUnicode_EncodeFSDefault(PyList_GET_ITEM(list.operator PyObject*(), i))
                                : nullptr;
        struct stat status;
        if (bytes && ::stat(PyBytes_AsString(bytes), &status) == 0 && S_ISDIR(status.st_mode))
            dirs.emplace_back(PyBytes_AsString(bytes));
    }
    if (!list) PyRef::printError();
    PyErr_Clear();
    return dirs;
}

// The name under which the main interpreter's sys module keeps the addresses
// of our main thread states while no copy of the library uses them: a list of
// plain ints, so nothing of a library image that may be unmapped stays inside
// Python. Each copy loaded at once has a thread state of its own.
constexpr const char* RESTING = "_tobrelund_resting_main";

// One of the thread states our earlier loads left resting, taken out of the
// list; null when there is none. PRECONDITION for this and rest: the lock is
// held with a thread state of the main interpreter.
PyThreadState* takeResting() {
    PyObject* const list = PySys_GetObject(RESTING);  // borrowed from sys
    PyThreadState* taken = nullptr;
    while (!taken && list && PyList_Check(list) && PyList_GET_SIZE(list) > 0) {
        const Py_ssize_t last = PyList_GET_SIZE(list) - 1;
        auto* const mark = static_cast<PyThreadState*>(PyLong_AsVoidPtr(PyList_GET_ITEM(list, last)));
        if (PyList_SetSlice(list, last, last + 1, nullptr) < 0) break;
        // Only a thread state still in the main interpreter's list is taken.
        PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main());
        while (t && t != mark) t = PyThreadState_Next(t);
        taken = t;
    }
    PyErr_Clear();
    return taken;
}

void rest(PyThreadState* main) {
    PyObject* list = PySys_GetObject(RESTING);  // borrowed from sys
    const PyRef made = list && PyList_Check(list) ? nullptr : PyList_New(0);
    if (made) list = made;
    const PyRef mark = PyLong_FromVoidPtr(main);
    if (!list || !PyList_Check(list) || !mark || PyList_Append(list, mark) < 0 ||
        (made && PySys_SetObject(RESTING, made) < 0))
        PyRef::printError();
}

// The gate of the copy of ours that started this runtime, or null.
// PRECONDITION: the lock is held with a thread state of the main interpreter.
void* sharedGate() {
    PyObject* const mark = PySys_GetObject(SharedGate::markName());  // borrowed from sys
    void* const gate = mark && PyCapsule_CheckExact(mark) ? PyCapsule_GetPointer(mark, nullptr) : nullptr;
    PyErr_Clear();
    return gate;
}

// Makes the process's gate for every copy of ours and joins it; without memory
// for it, this copy keeps its own gate and no later copy shares the runtime.
// PRECONDITION: the lock is held, by the thread that just initialised Python.
void makeSharedGate() {
    void* const gate = SharedGate::make();
    // No name and no destructor: nothing of our image stays inside Python.
    const PyRef mark = gate ? PyCapsule_New(gate, nullptr, nullptr) : nullptr;
    if (mark && PySys_SetObject(SharedGate::markName(), mark) == 0) {
        SharedGate::join(gate);
        return;
    }
    PyErr_Clear();
    TOBRELUND_WARN("Cannot leave a gate for another copy of the plug-in: it would run without Python.");
}

// Where the standard library's extension modules were installed, as the build
// recorded it; empty (none allowed) when it cannot be told.
std::string findStdlibExtensions() {
    const PyRef sysconfig = PyImport_ImportModule("sysconfig");
    const PyRef dir = sysconfig ? PyObject_CallMethod(sysconfig, "get_config_var", "s", "DESTSHARED") : nullptr;
    const PyRef bytes = dir && PyUnicode_Check(dir) ? PyUnicode_EncodeFSDefault(dir) : nullptr;
    std::string found = bytes ? PyBytes_AsString(bytes) : "";
    if (found.empty()) TOBRELUND_WARN("Cannot tell where Python's own C extension modules are: none will import.");
    PyErr_Clear();
    return found;
}

// What a look at a runtime that someone else initialised found.
struct Found {
    enum How { FOREIGN, ADOPTED, JOINED } how = FOREIGN;
    PyThreadState* main = nullptr;
    void* gate = nullptr;
    std::vector<std::string> sitePackages;
    std::string stdlibExtensions;
};

// The look, on a thread of its own, since the lock may be held by another
// component for good (a host that embeds Python and keeps the lock on its main
// thread): the loading thread waits for it at most TAKE_BOUND, then gives up
// and the look, when it gets the lock at last, changes nothing.
class Look {
public:
    static constexpr std::chrono::seconds TAKE_BOUND{1};

    // The result, or nothing when the lock could not be had within the bound.
    static std::optional<Found> within(std::chrono::milliseconds bound) {
        const auto look = std::make_shared<Look>();
        std::thread thread;
        try {
            thread = std::thread([look] {
                look->run();
                void* image;
                {
                    const std::lock_guard<std::mutex> lock(look->_mutex);
                    image = look->_image;
                    look->_ending = true;
                }
                if (image) letGoOfOwnImage(image);
            });
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        std::unique_lock<std::mutex> lock(look->_mutex);
        // Once the look has the lock, what it does is ours and brief: wait for it.
        if (!look->_done.wait_for(lock, bound, [&] { return look->_state != WAITING; })) look->_state = ABANDONED;
        look->_done.wait(lock, [&] { return look->_state != TAKING; });
        // A look still waiting for the lock may outlive our unload: it gets a
        // reference to our image to let go of as it ends. One that is done, or
        // ending, is joined: it ends at once, and an unload right after this
        // load then unmaps the image (a dlclose of its own would wait for the
        // host's dlopen, which waits here).
        if (look->_state == ABANDONED && !look->_ending) {
            look->_image = holdOwnImage();
            thread.detach();
            return std::nullopt;
        }
        lock.unlock();
        thread.join();
        if (look->_state != DONE) return std::nullopt;
        return std::move(look->_found);
    }

private:
    enum State { WAITING, TAKING, DONE, ABANDONED };

    void run() {
        PyThreadState* const probe = PyThreadState_New(PyInterpreterState_Main());
        if (!probe) return finish(Found{});
        PyEval_RestoreThread(probe);
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (_state == ABANDONED) {
                PyThreadState_Clear(probe);
                PyThreadState_DeleteCurrent();  // releases the lock
                return;
            }
            _state = TAKING;
        }
        _done.notify_all();
        Found found;
        found.gate = sharedGate();
        // A runtime without our gate is the host's or another component's.
        if (found.gate) found.main = takeResting();
        if (found.gate) {
            found.how = found.main ? Found::ADOPTED : Found::JOINED;
            found.sitePackages = findSitePackages();
            found.stdlibExtensions = findStdlibExtensions();
        }
        if (found.how == Found::JOINED) {
            found.main = probe;  // our copy's own state in the main interpreter
            PyEval_SaveThread();
        } else {
            PyThreadState_Clear(probe);
            PyThreadState_DeleteCurrent();
        }
        finish(std::move(found));
    }

    void finish(Found found) {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _found = std::move(found);
            _state = DONE;
        }
        _done.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _done;
    State _state = WAITING;  // guarded by _mutex
    Found _found;            // guarded by _mutex
    void* _image = nullptr;  // guarded by _mutex: handed to a look left waiting
    bool _ending = false;    // guarded by _mutex: the look reads _image no more
};

PyThreadState* start(std::vector<std::string>& sitePackages, std::string& stdlibExtensions) {
    TOBRELUND_DEBUG("Initing Python.");
    if (!boundVersionMatches()) {
        TOBRELUND_ERROR("Bound to Python %s, built for %d.%d: running without Python.", Py_GetVersion(),
                        PY_MAJOR_VERSION, PY_MINOR_VERSION);
        return nullptr;
    }
    if (Py_IsInitialized()) {
        std::optional<Found> found = Look::within(Look::TAKE_BOUND);
        if (!found) {
            TOBRELUND_ERROR("Python's lock is held elsewhere in this process: running without Python programs.");
            return nullptr;
        }
        if (found->how == Found::FOREIGN) {
            TOBRELUND_ERROR("Python is already initialised in this process: running without Python.");
            return nullptr;
        }
        if (found->how == Found::ADOPTED) TOBRELUND_DEBUG("Taking back the Python of an earlier load.");
        else TOBRELUND_DEBUG("Sharing the Python of another copy of the plug-in in this process.");
        SharedGate::join(found->gate);
        sitePackages = std::move(found->sitePackages);
        stdlibExtensions = std::move(found->stdlibExtensions);
        return found->main;
    }
    promoteLibPython();
    if (!initialize()) return nullptr;
    PyThreadState* const main = PyThreadState_Get();
    assert(main);
    makeSharedGate();
    sitePackages = findSitePackages();
    stdlibExtensions = findStdlibExtensions();
    // The lock was created held by this thread; leave it free, with no current thread state.
    PyEval_SaveThread();
    return main;
}

}  // namespace

Python::Python() : _main(start(_sitePackages, _stdlibExtensions)) {
    if (_main) _watchdog.start();
}

// Never finalised: a runtime cannot always be initialised again in the same
// process (extension modules keep state across it, and a sub-interpreter left
// alive forbids finalising at all), so it rests, marked for the
// next load to take back. libpython stays mapped: promoteLibPython's handle is
// never closed.
Python::~Python() {
    if (!_main) return;
    _watchdog.stop();
    if (const int live = _live.load())
        TOBRELUND_ERROR("%d sub-interpreter(s) still alive: Python is not finalised.", live);
    PyEval_RestoreThread(_main);
    rest(_main);
    TOBRELUND_DEBUG("Python rests for the next load.");
    PyEval_SaveThread();
}
