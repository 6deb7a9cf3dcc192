// The module scan: imports every module of the modules directory once, each in
// a fresh sub-interpreter created and ended here on the loading thread, and
// records the index it claims. Nothing of the modules outlives the scan.
#include <boost/filesystem/operations.hpp>

#include "config.h"
#include "dssi/plugin.h"
#include "module.h"
#include "py/interpreter.h"
#include "py/main.h"
#include "util/writable.h"

// Lines about the catalogue carry the plug-in's name.
static const Log LOG TOBRELUND_LOGGER_PRIORITY("plugin");

namespace {

// The module name when the file name's first ".py" ends it, else empty with false.
bool moduleNameOf(const std::string& fileName, std::string& moduleName) {
    const auto at = fileName.find(".py");
    if (at == std::string::npos || at + 3 != fileName.size()) return false;
    moduleName = fileName.substr(0, at);
    return true;
}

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

}  // namespace

ProgramInfos::ProgramInfos(const Config& config, const Module& module, const Python& python) {
    if (!python) return;  // Python has logged why; no programs without it
    const boost::filesystem::path& dir = config._modulesDir;
    TOBRELUND_INFO("Scanning: %s", dir.c_str());
    try {
        for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
            const std::string fileName = it->path().filename().string();
            std::string moduleName;
            if (!moduleNameOf(fileName, moduleName)) continue;
            std::string why;
            if (writableByOthers(dir / fileName, &why)) {
                TOBRELUND_WARN("[%s] Skipping %s: %s.", moduleName.c_str(), (dir / fileName).c_str(), why.c_str());
                continue;
            }
            const Interpreter interpreter(module.dir(), dir, python, moduleName);
            interpreter.runTask([&] { addOrLog(dir / fileName, moduleName); }, Watchdog::IMPORT_BUDGET,
                                "Import ran over 5 s");
        }
    } catch (const boost::filesystem::filesystem_error& e) {
        logScanFailure(config, e.code());
    }
}

void ProgramInfos::addOrLog(const boost::filesystem::path& path, const std::string& moduleName) {
    const char* const name = moduleName.c_str();
    const PyRef module = Interpreter::importKeepingError(name);
    if (!module) {
        TOBRELUND_ERROR("[%s] Failed to load module.", name);
        PyRef::printError();  // Python's own words and line number
        return;
    }
    const PyRef program = module.getAttr("program");
    if (!program) {
        TOBRELUND_INFO("[%s] No program object, ignoring module.", name);
        return;
    }
    const PyRef index = program.getAttr("index");
    if (!index) {
        TOBRELUND_INFO("[%s] No program.index, ignoring module.", name);
        return;
    }
    // Non-numbers and NaN read as -1, infinities saturate: all out of bounds.
    const int claimed = index.numberRoundToInt();
    if (!INDEX_BOUNDS.accept(claimed)) {
        TOBRELUND_ERROR("[%s] program.index out of bounds: %d", name, claimed);
        return;
    }
    claim(sizex(claimed), path, moduleName);
}
