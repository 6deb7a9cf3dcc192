// SPDX-License-Identifier: GPL-2.0-or-later
// The module scan: imports every module of the modules directory once, each in
// a fresh sub-interpreter, and records the index it claims. Nothing of the
// modules outlives the scan. The imports run on a thread of the scan's own,
// which the loading thread waits for a bounded time per import: one long call
// into C at a module's top level holds Python's lock, and the watchdog's
// interruption waits until it returns, which must not keep dlopen from returning.
#include <pthread.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/module.h"
#include "py/interpreter.h"
#include "py/python.h"
#include "util/image_hold.h"

TOBRELUND_LOGGER("program");

namespace {

// How long the loading thread waits for one module's import, wall clock: the
// watchdog interrupts Python code after 5 s of the thread's CPU time (which
// never runs ahead of the wall clock), and an import may sleep 5 s and load,
// so one that is still running 2 s later is inside a call that nothing can
// interrupt until it returns.
constexpr std::chrono::nanoseconds IMPORT_WAIT = Watchdog::IMPORT_BUDGET + std::chrono::seconds(2);

// Scan threads that a load left running and that have not ended yet.
std::atomic<int> SCANS_LEFT{0};

// Shared by the loading thread and the scan's thread, which may outlive the load.
struct ScanState {
    std::mutex mutex;
    std::condition_variable progressed;
    // The module files in directory order, listed before the thread starts; the
    // thread fills in the entry it works on, the loading thread reads those before done.
    std::vector<ScannedModule> modules;
    sizex done = 0;                                                  // guarded by mutex
    std::optional<std::chrono::steady_clock::time_point> importing;  // guarded: since when the current one imports
    bool abandoned = false;                                          // guarded: stop before the next module
    bool finished = false;                                           // guarded
    void* image = nullptr;  // guarded: the image reference handed to the thread when it was left running
};

const char SUPPORT_MODULE[] = "tobrelund";  // what patches import

// Worded for the user: the default directory missing is a first run, not an error.
void logScanFailure(const Config& config, const boost::system::error_code& error) {
    const char* const dir = config.modulesDir.c_str();
    if (error == boost::system::errc::no_such_file_or_directory) {
        if (!config.modulesDirFromUser) {
            TOBRELUND_INFO("No modules directory yet: Python patches go in %s", dir);
        } else {
            TOBRELUND_ERROR("Scan failed: the modules directory %s does not exist", dir);
        }
        return;
    }
    TOBRELUND_ERROR("Scan failed: cannot read the modules directory %s: %s", dir, error.message().c_str());
}

// A file caught in the middle of a save would scan as a broken module: wait
// until it has stood still a moment, though never long for one that keeps changing.
void waitUntilSettled(const ModuleFile& file) {
    FileStamp stamp = file.stamp({});
    for (int tries = 0; tries < 10; ++tries) {
        const std::chrono::nanoseconds wait = file.unsettledFor(stamp);
        if (wait.count() == 0) return;
        std::this_thread::sleep_for(wait);
        const FileStamp again = file.stamp(stamp);
        if (again == stamp) return;
        stamp = again;
    }
}

// Who hides the patch at path when importing moduleName would load another
// file, or null: the support module, whose name it is, or a module of Python's
// own (already imported, as __main__ and sys are, or earlier on the search
// path: built in, frozen or from its library). Asked before importing, so that
// a patch which replaces itself in sys.modules is not mistaken for one.
const char* hiddenBy(const char* moduleName, const boost::filesystem::path& path) {
    if (std::strcmp(moduleName, SUPPORT_MODULE) == 0)
        return "tobrelund is the name of the support module patches import, which";
    // find_spec cannot say for a module imported without a spec (__main__ here).
    if (PyDict_GetItemString(PyImport_GetModuleDict(), moduleName)) return "Python's own module of that name";
    const PyRef util = PyImport_ImportModule("importlib.util");
    const PyRef spec = util ? PyObject_CallMethod(util, "find_spec", "s", moduleName) : nullptr;
    const PyRef origin = spec && spec != Py_None ? spec.getAttr("origin") : PyRef(nullptr);
    PyErr_Clear();  // a finder that fails leaves the import itself to say why
    if (!origin || origin == Py_None) return nullptr;
    const PyRef bytes = origin.toPathBytes();
    if (!bytes) return nullptr;
    boost::system::error_code ec;
    return !boost::filesystem::equivalent(bytes.unwrapBytes(), path, ec) || ec ? "Python's own module of that name"
                                                                               : nullptr;
}

}  // namespace

bool ProgramInfos::moduleNameOf(const std::string& fileName, std::string& moduleName) {
    const auto at = fileName.find(".py");
    if (at == std::string::npos || at + 3 != fileName.size()) return false;
    moduleName = fileName.substr(0, at);
    return true;
}

int ProgramInfos::scansLeft() { return SCANS_LEFT.load(); }

namespace {

// The scan thread's work: each listed module in turn, until all are done or the load gave up on one.
void importAll(ScanState& state, const Module& module, const Python& python, const boost::filesystem::path& dir) {
    for (sizex i = 0;; ++i) {
        ScannedModule* scanned;
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            if (state.abandoned || i == state.modules.size()) return;
            scanned = &state.modules[i];
        }
        const ModuleFile file(scanned->path);
        if (file.trusted(scanned->name)) {
            waitUntilSettled(file);
            scanned->stamp = file.stamp({});
            {
                const std::lock_guard<std::mutex> lock(state.mutex);
                state.importing = std::chrono::steady_clock::now();
            }
            state.progressed.notify_all();
            const Interpreter interpreter(module.dir(), dir, python, scanned->name);
            interpreter.runTask(
                [&] {
                    module.code().install({module.dir(), dir});
                    scanned->outcome =
                        ProgramInfos::probe(scanned->path, scanned->name, &scanned->index, &scanned->naming);
                },
                Watchdog::IMPORT_BUDGET, "Import ran over 5 s");
        } else {
            scanned->stamp = file.stamp({});
            scanned->outcome = ScannedModule::UNTRUSTED;
        }
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.importing.reset();
            state.done = i + 1;
        }
        state.progressed.notify_all();
    }
}

}  // namespace

ProgramInfos::ProgramInfos(const Config& config, const Module& module, const Python& python, ScanRecord* record) {
    if (!python) return;  // Python has logged why; no programs without it
    const boost::filesystem::path& dir = config.modulesDir;
    TOBRELUND_INFO("Scanning: %s", dir.c_str());
    const auto state = std::make_shared<ScanState>();
    try {
        for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
            const std::string fileName = it->path().filename().string();
            ScannedModule scanned;
            scanned.path = dir / fileName;
            if (moduleNameOf(fileName, scanned.name)) state->modules.push_back(std::move(scanned));
        }
    } catch (const boost::filesystem::filesystem_error& e) {
        logScanFailure(config, e.code());
        return;
    }
    std::thread thread([state, &module, &python, dir] {
        importAll(*state, module, python, dir);
        void* image;
        bool left;
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            left = state->abandoned;
            image = std::exchange(state->image, nullptr);
        }
        state->progressed.notify_all();
        if (!left) return;        // joined by the loading thread, inside dlopen: the dynamic loader's lock is held
        SCANS_LEFT.fetch_sub(1);  // nothing of the library's is touched after this
        letGoOfOwnImage(image);
    });
    pthread_setname_np(thread.native_handle(), "tobrelund-scan");
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->finished) {
        if (!state->importing) {
            state->progressed.wait(lock);
        } else if (state->progressed.wait_until(lock, *state->importing + IMPORT_WAIT) == std::cv_status::timeout &&
                   state->importing && std::chrono::steady_clock::now() >= *state->importing + IMPORT_WAIT) {
            break;
        }
    }
    const bool finished = state->finished;
    const sizex done = state->done;
    std::vector<ScannedModule> scannedModules(state->modules.begin(), state->modules.begin() + done);
    std::optional<ScannedModule> hung;
    std::string notScanned;
    if (!finished) {
        // It ends its sub-interpreter once the call returns, holding the image mapped until then.
        state->abandoned = true;
        state->image = holdOwnImage();
        SCANS_LEFT.fetch_add(1);
        // Its path, name and stamp only: the thread writes the outcome once the call returns.
        hung.emplace();
        hung->path = state->modules[done].path;
        hung->name = state->modules[done].name;
        hung->stamp = state->modules[done].stamp;
        for (sizex i = done + 1; i < state->modules.size(); ++i)
            notScanned += (notScanned.empty() ? "" : ", ") + state->modules[i].name;
        lock.unlock();
        thread.detach();
        TOBRELUND_ERROR(
            "[%s] Import still running after %d s (a long call into C?): the library loads without it%s%s%s.",
            hung->name.c_str(), int(std::chrono::duration_cast<std::chrono::seconds>(IMPORT_WAIT).count()),
            notScanned.empty() ? "" : "; not scanned: ", notScanned.c_str(),
            notScanned.empty() ? "" : " (they come with the next load, or a live list's next look)");
        scannedModules.push_back(std::move(*hung));
    } else {
        lock.unlock();
        thread.join();
    }
    for (ScannedModule& scanned : scannedModules) {
        if (scanned.outcome == ScannedModule::CLAIMS)
            claim(scanned.index, scanned.path, scanned.name, nullptr, scanned.naming);
        // The loaders retry it once its file changes: a fix while the host runs then plays.
        if (scanned.outcome == ScannedModule::MENDABLE)
            _failed.push_back(std::make_unique<const FailedModule>(scanned.path, scanned.name, scanned.stamp));
        if (record) record->modules.push_back(std::move(scanned));
    }
    if (record) record->listed = true;
}

namespace {

// program.<attribute> as hosts may show it: a string, bounded; anything else is
// refused with a line saying what the host shows instead.
std::string shownText(const char* moduleName, const PyRef& program, const char* attribute, const char* instead) {
    const PyRef value = program.getAttr(attribute);
    if (!value || value == Py_None) return {};
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        if (const char* const text = PyUnicode_AsUTF8AndSize(value, &size))
            return ProgramNaming::bounded({text, std::size_t(size)});
        PyErr_Clear();  // lone surrogates: no UTF-8 for them
    }
    TOBRELUND_WARN("[%s] program.%s must be a string: %s.", moduleName, attribute, instead);
    return {};
}

}  // namespace

ScannedModule::Outcome ProgramInfos::probe(const boost::filesystem::path& path, const std::string& moduleName,
                                           sizex* index, ProgramNaming* naming) {
    const char* const name = moduleName.c_str();
    if (const char* const by = hiddenBy(name, path)) {
        TOBRELUND_ERROR("[%s] %s hides %s: give the patch another name.", name, by, path.c_str());
        return ScannedModule::HIDDEN;  // no fix of the file's text helps: only another name does
    }
    const PyRef module = Interpreter::importKeepingError(name);
    if (!module) {
        TOBRELUND_ERROR("[%s] Failed to load module.", name);
        PyRef::printError();  // Python's own words and line number
        return ScannedModule::MENDABLE;
    }
    const PyRef program = module.getAttr("program");
    if (!program) {
        TOBRELUND_INFO("[%s] No program object, ignoring module.", name);
        return ScannedModule::MENDABLE;
    }
    const PyRef claimed = program.getAttr("index");
    if (!claimed) {
        TOBRELUND_WARN("[%s] No program.index, ignoring module: it will never play.", name);
        return ScannedModule::MENDABLE;
    }
    std::string refusal;
    const int value = claimedIndex(claimed, &refusal);
    if (value < 0) {
        TOBRELUND_ERROR("[%s] %s.", name, refusal.c_str());
        return ScannedModule::MENDABLE;
    }
    *index = sizex(value);
    const std::string listedAs = "hosts list it as " + moduleName;
    *naming = {shownText(name, program, "name", listedAs.c_str()),
               shownText(name, program, "family", "it is in no family")};
    return ScannedModule::CLAIMS;
}
