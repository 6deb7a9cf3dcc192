#include "py/main.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cassert>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "py/py.h"
#include "util/util.h"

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

bool initialize() {
    // Like Python's own start-up, a C or POSIX locale means UTF-8 mode, but
    // without coercing the locale: that belongs to the host.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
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

// The name under which the main interpreter's sys module keeps our main thread
// state's address while no copy of the library uses the runtime: a plain int,
// so nothing of a library image that may be unmapped stays inside Python.
constexpr const char* RESTING = "_tobrelund_resting_main";

// When the runtime is one an earlier load of ours left resting, takes it back
// and returns its main thread state (with the lock free); otherwise null. A
// runtime of the host's own, or one another copy of us uses, has no mark.
PyThreadState* adopt() {
    // A thread state of our own for the look, as any thread new to Python makes one.
    PyThreadState* const probe = PyThreadState_New(PyInterpreterState_Main());
    if (!probe) return nullptr;
    PyEval_RestoreThread(probe);
    PyThreadState* main = nullptr;
    if (PyObject* const mark = PySys_GetObject(RESTING)) {  // borrowed from sys
        main = static_cast<PyThreadState*>(PyLong_AsVoidPtr(mark));
        // Only a thread state still in the main interpreter's list is taken.
        PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main());
        while (t && t != main) t = PyThreadState_Next(t);
        main = t;
        if (main && PySys_SetObject(RESTING, nullptr) < 0) main = nullptr;
    }
    PyErr_Clear();
    PyThreadState_Clear(probe);
    PyThreadState_DeleteCurrent();  // releases the lock
    return main;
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

PyThreadState* start(std::vector<std::string>& sitePackages, std::string& stdlibExtensions) {
    TOBRELUND_DEBUG("Initing Python.");
    if (!boundVersionMatches()) {
        TOBRELUND_ERROR("Bound to Python %s, built for %d.%d: running without Python.", Py_GetVersion(),
                        PY_MAJOR_VERSION, PY_MINOR_VERSION);
        return nullptr;
    }
    PyThreadState* main = nullptr;
    if (Py_IsInitialized()) {
        main = adopt();
        if (!main) {
            TOBRELUND_ERROR("Python is already initialised in this process: running without Python.");
            return nullptr;
        }
        TOBRELUND_DEBUG("Taking back the Python of an earlier load.");
        PyEval_RestoreThread(main);
    } else {
        promoteLibPython();
        if (!initialize()) return nullptr;
        main = PyThreadState_Get();
        assert(main);
    }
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
    if (const int live = _live.load()) TOBRELUND_ERROR("%d sub-interpreter(s) still alive: Python is not finalised.", live);
    PyEval_RestoreThread(_main);
    const PyRef mark = PyLong_FromVoidPtr(_main);
    if (!mark || PySys_SetObject(RESTING, mark) < 0) PyRef::printError();
    TOBRELUND_DEBUG("Python rests for the next load.");
    PyEval_SaveThread();
}
