// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The process-wide Python runtime: initialises the embedded interpreter at the
// first load and leaves it resting at unload, never finalised, for the next
// load in the same process to take back; both on the host's loading thread.
// Between uses no thread holds the interpreter lock and no thread state is
// current. Nothing of ours stays registered inside Python after unload.
//
// Another copy of the library in the process (the other plug-in format's
// build) shares the runtime with its own main thread state and the same gate.
// When Python cannot be used safely (the host or another component runs an
// interpreter of its own, its lock cannot be had within a second, or the bound
// libpython is not the version we were built for) the object is "unusable": it
// logs one ERROR line, never touches the interpreter again, and the rest of
// the library runs without Python.

#include <Python.h>

#include <atomic>
#include <string>
#include <vector>

#include "py/watchdog.h"

class Interpreter;

class Python {
public:
    Python();
    // One that is unusable from the start, as when Python cannot be had.
    struct Unusable {};
    explicit Python(Unusable) : _main(nullptr) {}
    ~Python();
    Python(const Python&) = delete;
    Python& operator=(const Python&) = delete;

    // The main thread state; every sub-interpreter is created while holding it.
    operator PyThreadState*() const { return _main; }
    // Whether the interpreter was initialised here and may be used.
    explicit operator bool() const { return _main; }

    // Where third-party packages live, for every sub-interpreter's search path.
    const std::vector<std::string>& sitePackages() const { return _sitePackages; }

    // The directory of the standard library's C extension modules, the only
    // ones that every sub-interpreter may import (see Guards).
    const std::string& stdlibExtensions() const { return _stdlibExtensions; }

    // Sub-interpreters alive right now.
    int liveInterpreters() const { return _live.load(); }

    // Runs from initialisation to just before finalisation, when Python is usable.
    const Watchdog& watchdog() const { return _watchdog; }

private:
    friend class Interpreter;

    std::vector<std::string> _sitePackages;  // before _main, which fills them
    std::string _stdlibExtensions;
    PyThreadState* const _main;
    mutable std::atomic<int> _live{0};
    Watchdog _watchdog;
};
