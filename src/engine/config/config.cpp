// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/config.h"

#include <dlfcn.h>

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "py/interpreter.h"
#include "py/python.h"
#include "util/writable.h"

extern const char CONFIG_RAW[];

const Log Config::LOG TOBRELUND_LOGGER_PRIORITY("config");

namespace {

// Where Python's expanduser("~") would look: HOME, else the password database.
boost::filesystem::path userHome() {
    if (const char* home = std::getenv("HOME")) return home;
    // getpwuid_r: the host may read the password database on other threads meanwhile.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_dir;
    return "";
}

// A string's file-system encoding as a path, or none with the reason: a path
// cut at an embedded NUL would name another directory.
std::optional<boost::filesystem::path> pathOf(const PyRef& value, const char*& problem) {
    const PyRef bytes = value.toPathBytes();
    if (!bytes) {
        problem = "is not a string";
        return std::nullopt;
    }
    const std::string text(bytes.unwrapBytes(), std::size_t(PyBytes_Size(bytes)));
    if (text.find('\0') != std::string::npos) {
        problem = "contains a NUL character";
        return std::nullopt;
    }
    return boost::filesystem::path(text);
}

// The global's value, or null when the script left none.
PyRef global(PyObject* globals, const char* name) { return Py_XNewRef(PyDict_GetItemString(globals, name)); }

// The loader's check of the file it found, _tobrelund_trusted(path): False,
// with a WARN line, when another user could have written it.
PyObject* trusted(PyObject*, PyObject* path) {
    const PyRef bytes = PyUnicode_EncodeFSDefault(path);
    if (!bytes) return nullptr;
    std::string why;
    if (writableByOthers(bytes.unwrapBytes(), &why)) {
        const Log& LOG = Config::LOG;
        TOBRELUND_WARN("Skipping %s: %s.", bytes.unwrapBytes(), why.c_str());
        Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
}

PyMethodDef TRUSTED{"_tobrelund_trusted", trusted, METH_O, nullptr};

// Runs code in globals; what it raises is printed.
void run(const PyRef& code, PyObject* globals) {
    const PyRef result = code ? PyEval_EvalCode(code, globals, globals) : nullptr;
    if (!result) PyRef::printError();
}

// The folder this library was loaded from, or empty when it cannot be told.
std::string libraryDir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryDir), &info) || !info.dli_fname) return {};
    boost::system::error_code ec;
    const boost::filesystem::path file = boost::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string() : file.parent_path().string();
}

// What the loader text reads besides os and sys; false when one could not be set.
bool setLoaderGlobals(PyObject* globals, const ConfigSearch& search) {
    const std::string dir = libraryDir();
    const PyRef libdir = dir.empty() ? Py_NewRef(Py_None) : PyUnicode_DecodeFSDefault(dir.c_str());
    const PyRef variable = PyUnicode_FromString(search.pathVariable);
    return libdir && variable && PyDict_SetItemString(globals, "_tobrelund_libdir", libdir) == 0 &&
           PyDict_SetItemString(globals, "_tobrelund_pathvar", variable) == 0 &&
           PyDict_SetItemString(globals, "_tobrelund_pathvar_only", search.variableOnly ? Py_True : Py_False) == 0 &&
           PyDict_SetItemString(globals, "_tobrelund_libdir_first", search.libraryDirFirst ? Py_True : Py_False) == 0 &&
           PyDict_SetItemString(globals, "_tobrelund_quiet", LogLevel::enabled(LogLevel::INFO) ? Py_False : Py_True) ==
               0;
}

// The loader text, then the user file it found, compiled under the file's own name.
void runScripts(PyObject* globals, const ConfigSearch& search) {
    const PyRef check = PyCFunction_New(&TRUSTED, nullptr);
    if (!check || PyDict_SetItemString(globals, TRUSTED.ml_name, check) < 0 || !setLoaderGlobals(globals, search)) {
        PyRef::printError();
        return;  // without the check, no file is run
    }
    run(Py_CompileString(CONFIG_RAW, "<configuration loader>", Py_file_input), globals);
    const PyRef found = global(globals, "_tobrelund_config");
    if (!found || !PyTuple_Check(found) || PyTuple_Size(found) != 2) return;
    PyObject* const path = PyTuple_GetItem(found, 0);                                 // borrowed from found
    PyObject* const source = PyTuple_GetItem(found, 1);                               // borrowed from found
    PyObject* const compile = PyDict_GetItemString(PyEval_GetBuiltins(), "compile");  // borrowed
    run(compile ? PyObject_CallFunction(compile, "OOs", source, path, "exec") : nullptr, globals);
    // A script's threads can keep this sub-interpreter alive past our unload:
    // leave no function of our image where they would find it.
    if (PyDict_DelItemString(globals, TRUSTED.ml_name) < 0) PyErr_Clear();
}

}  // namespace

Config::Config() : modulesDir(userHome() / ".tobrelund") {}

Config::Config(const Python& python, const ConfigSearch& search) : Config() {
    if (LogLevel::environmentInvalid())
        TOBRELUND_WARN("%s is not one of error, warn, info, debug: ignored.", LogLevel::ENVIRONMENT);
    if (!python) return;  // Python has said why; the defaults stand
    const Interpreter interpreter(
        python, [] {}, "libtobrelund.py");
    interpreter.runTask([this, &search] { readUserConfiguration(search); }, Watchdog::IMPORT_BUDGET,
                        "Configuration ran over 5 s");
}

// PRECONDITION: the lock is held with the configuration's sub-interpreter.
void Config::readUserConfiguration(const ConfigSearch& search) {
    // Held from before the script runs and read directly: a script may break
    // importing (clearing builtins.__dict__), even the import of __main__.
    const PyRef main = Py_XNewRef(PyImport_AddModule("__main__"));      // AddModule lends its result
    PyObject* const globals = main ? PyModule_GetDict(main) : nullptr;  // borrowed from main
    if (!globals) {
        TOBRELUND_ERROR("No __main__ module to run the configuration in, using the defaults.");
        PyRef::printError();
        TOBRELUND_DEBUG("UniqueID: %lu", (unsigned long)uniqueId);
        return;
    }
    runScripts(globals, search);
    readLogLevel(globals);  // first: it decides which of the lines below are written
    if (const PyRef uniqueid = global(globals, "uniqueid")) {
        const std::optional<double> value = uniqueid.numberValue();
        // Only a value that rounds into the unsigned 64-bit range converts soundly.
        if (value && std::isfinite(*value) && std::round(*value) >= 0 && std::round(*value) < 0x1p64) {
            uniqueId = uniqueid.numberRoundToUnsignedLong();
        } else {
            TOBRELUND_WARN("uniqueid is not a number from 0 to 2**64-1, using 0.");
        }
    }
    TOBRELUND_DEBUG("UniqueID: %lu", (unsigned long)uniqueId);
    readGain(globals);
    if (const PyRef dcblock = global(globals, "dcblock")) {
        const int truth = PyObject_IsTrue(dcblock);
        if (truth < 0) {
            PyRef::printError();
            TOBRELUND_WARN("dcblock has no truth value, leaving the DC blocker off.");
        }
        dcBlock = truth > 0;
    }
    const char* problem = nullptr;
    if (const PyRef modulesdir = global(globals, "modulesdir")) {
        if (const auto dir = pathOf(modulesdir, problem)) {
            modulesDir = *dir;
            modulesDirFromUser = true;
            return;
        }
        TOBRELUND_WARN("modulesdir %s, using %s", problem, modulesDir.c_str());
        return;
    }
    const PyRef userhome = global(globals, "userhome");
    const auto home = userhome ? pathOf(userhome, problem) : std::nullopt;
    if (home) {
        modulesDir = *home / ".tobrelund";
    } else {
        TOBRELUND_WARN("userhome %s, using %s", problem ? problem : "is not a string", modulesDir.c_str());
    }
}

void Config::readLogLevel(PyObject* globals) {
    const PyRef loglevel = global(globals, "loglevel");
    if (!loglevel) return;
    const PyRef bytes = PyUnicode_Check(loglevel) ? PyUnicode_AsUTF8String(loglevel) : nullptr;
    PyErr_Clear();
    const auto level = bytes ? LogLevel::parse(bytes.unwrapBytes()) : std::nullopt;
    if (!level) {
        TOBRELUND_WARN("loglevel is not one of 'error', 'warn', 'info', 'debug': writing every line.");
        return;
    }
    LogLevel::configure(*level);
}

void Config::readGain(PyObject* globals) {
    const PyRef gain = global(globals, "gain");
    if (!gain) return;
    // True is a number to Python, not a number of decibels.
    const std::optional<double> value = PyBool_Check(gain) ? std::nullopt : gain.numberValue();
    if (!value || !GAIN_BOUNDS_DB.accept(*value)) {
        TOBRELUND_WARN("gain is not a number of decibels from %g to %g, using 0.", GAIN_BOUNDS_DB.min(),
                       GAIN_BOUNDS_DB.max());
        return;
    }
    gainDB = *value;
}

float Config::naiveRate() const { return float(atomSize) * nominalClock / float(YM2149_ATOM_SIZE); }

int Config::evenEmpiricalOrder(double transition) {
    const double order = 4.0 / transition;
    return 2 * int(std::round(order * .5));
}

double Config::cutoff(double stopband, double transition) { return .5 - stopband - .5 * transition; }
