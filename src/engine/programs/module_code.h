// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The compiled code of the files that program modules are imported from (the
// modules and the support module), kept for the whole library as marshal
// bytes per version of a file (FileStamp): the first sub-interpreter that
// imports a version compiles it, every other one (each instance's, each
// reload's) makes its own code object from the bytes. Nothing else is
// shared: each sub-interpreter runs the module afresh, with its own state.
//
// Any thread that imports, with the interpreter lock held; the store is
// guarded by a mutex of its own, held only to copy a reference in or out
// (never while Python runs), never taken by the audio thread.

#include <Python.h>

#include <boost/filesystem/path.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "programs/module_file.h"

class ModuleCode {
public:
    ModuleCode() = default;
    ModuleCode(const ModuleCode&) = delete;
    ModuleCode& operator=(const ModuleCode&) = delete;

    // Has the imports from dirs (entries of sys.path, as Interpreter adds
    // them) in the current sub-interpreter use and fill this store: a source
    // file whose version is kept is not compiled again, one changed since
    // is, and replaces the bytes kept. Everything else of the import is
    // Python's own: which file a name finds, the module's attributes, the
    // tracebacks. PRECONDITION: the lock is held with a sub-interpreter's
    // thread state; this object outlives it. A failure is printed and leaves
    // Python's own loaders.
    void install(const std::vector<boost::filesystem::path>& dirs) const;

    // The version at stamp of path imported and claimed its program (a live
    // catalogue's watcher says so): its bytes stay kept, beside any later
    // version's, until another version is said good.
    void keepGood(const boost::filesystem::path& path, const FileStamp& stamp) const;

    // While it lives, the imports of path on this thread take the good version
    // at stamp, when it is kept, whatever the file holds now (a broken save
    // since): so a loader loads the version its catalogue lists. One at a time
    // per thread; path must outlive the pin.
    class Pin {
    public:
        Pin(const boost::filesystem::path& path, const FileStamp& stamp);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
    };

    // The versions kept, and whether path's current version is one of them; for tests.
    std::size_t size() const;
    bool holds(const boost::filesystem::path& path) const;

private:
    struct Kept {
        FileStamp stamp;
        std::shared_ptr<const std::string> code;  // marshal bytes
    };

    // get_code(self, fullname) of the loader that install sets up.
    static PyObject* getCode(PyObject* capsule, PyObject* const* args, Py_ssize_t count);
    PyObject* code(PyObject* loader, PyObject* fullname) const;
    std::shared_ptr<const std::string> find(const std::string& path, const FileStamp& stamp) const;
    std::shared_ptr<const std::string> findGood(const std::string& path, const FileStamp& stamp) const;
    void keep(const std::string& path, const FileStamp& stamp, PyObject* code) const;

    mutable std::mutex _mutex;
    mutable std::map<std::string, Kept> _kept;  // by path; guarded by _mutex
    mutable std::map<std::string, Kept> _good;  // by path, the version last said good; guarded by _mutex
};
