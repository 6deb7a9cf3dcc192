// The module scan: imports every module of the modules directory once, each in
// a fresh sub-interpreter created and ended here on the loading thread, and
// records the index it claims. Nothing of the modules outlives the scan.
#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <thread>

#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/module.h"
#include "py/interpreter.h"
#include "py/main.h"

TOBRELUND_LOGGER("program");

namespace {

const char SUPPORT_MODULE[] = "tobrelund";  // what patches import

// Worded for the user: the default directory missing is a first run, not an error.
void logScanFailure(const Config& config, const boost::system::error_code& error) {
    const char* const dir = config._modulesDir.c_str();
    if (error == boost::system::errc::no_such_file_or_directory) {
        if (!config._modulesDirFromUser) {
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
    if (std::strcmp(moduleName, SUPPORT_MODULE) == 0) return "tobrelund is the name of the support module patches import, which";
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

ProgramInfos::ProgramInfos(const Config& config, const Module& module, const Python& python, ScanRecord* record) {
    if (!python) return;  // Python has logged why; no programs without it
    const boost::filesystem::path& dir = config._modulesDir;
    TOBRELUND_INFO("Scanning: %s", dir.c_str());
    try {
        for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
            const std::string fileName = it->path().filename().string();
            ScannedModule scanned;
            scanned.path = dir / fileName;
            if (!moduleNameOf(fileName, scanned.name)) continue;
            const ModuleFile file(scanned.path);
            if (file.trusted(scanned.name)) {
                waitUntilSettled(file);
                scanned.stamp = file.stamp({});
                const Interpreter interpreter(module.dir(), dir, python, scanned.name);
                interpreter.runTask(
                    [&] {
                        module.code().install({module.dir(), dir});
                        scanned.outcome = probe(scanned.path, scanned.name, &scanned.index);
                    },
                    Watchdog::IMPORT_BUDGET, "Import ran over 5 s");
            } else {
                scanned.stamp = file.stamp({});
                scanned.outcome = ScannedModule::UNTRUSTED;
            }
            if (scanned.outcome == ScannedModule::CLAIMS) claim(scanned.index, scanned.path, scanned.name);
            // The loaders retry it once its file changes: a fix while the host runs then plays.
            if (scanned.outcome == ScannedModule::MENDABLE)
                _failed.push_back(std::make_unique<const FailedModule>(file.path(), scanned.name, scanned.stamp));
            if (record) record->modules.push_back(std::move(scanned));
        }
        if (record) record->listed = true;
    } catch (const boost::filesystem::filesystem_error& e) {
        logScanFailure(config, e.code());
    }
}

ScannedModule::Outcome ProgramInfos::probe(const boost::filesystem::path& path, const std::string& moduleName,
                                           sizex* index) {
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
    return ScannedModule::CLAIMS;
}
