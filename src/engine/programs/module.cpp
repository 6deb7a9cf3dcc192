// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "config/config.h"

// Fills a Python source template from the configuration and writes it into a fresh directory when
// a Module is constructed; the destructor deletes that directory. An empty _dir is the one sign
// that no directory could be made, and both constructor and destructor then return at once. A
// failed write is only logged, and the directory stays in use.
extern const char MODULE_RAW[];

const Log Module::LOG TOBRELUND_LOGGER_PRIORITY("module");

namespace {

const Log& LOG = Module::LOG;
constexpr int ATTEMPTS = 100;

// Like mkdtemp: a fresh name, created private and exclusively, so that no one
// else can have planted the module we are about to import.
boost::filesystem::path makePrivateDir() {
    boost::system::error_code ec;
    const boost::filesystem::path tmp = boost::filesystem::temp_directory_path(ec);
    if (ec) {
        TOBRELUND_ERROR("No temporary directory for the support module: %s", ec.message().c_str());
        return {};
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        boost::filesystem::path dir = tmp / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%", ec);
        if (ec) break;
        // mkdir fails on a name that exists, even as a symbolic link, so success proves the
        // directory is new.
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        // Only a taken name is worth another try.
        if (errno != EEXIST) {
            TOBRELUND_ERROR("Cannot create %s: %s", dir.c_str(), std::generic_category().message(errno).c_str());
            return {};
        }
    }
    // Reached after 100 taken names, or when no random name could be generated.
    TOBRELUND_ERROR("Cannot create a directory for the support module in %s", tmp.c_str());
    return {};
}

}  // namespace

std::string Module::text(const Config& config) {
    // boost::format throws unless the template takes exactly these two arguments; a literal
    // percent sign in it must be doubled.
    return (boost::format(MODULE_RAW) % config.YM2149_ATOM_SIZE % config.nominalClock).str();
}

Module::Module(const Config& config) : _dir(makePrivateDir()) {
    if (_dir.empty()) return;
    const boost::filesystem::path file = _dir / "tobrelund.py";
    std::ofstream out(file.c_str(), std::ios::out | std::ios::trunc);
    out << text(config);
    // Closing flushes the buffer, so the test below also catches a late failure such as a full
    // disk.
    out.close();
    if (!out) TOBRELUND_ERROR("Cannot write %s: program modules will fail to import.", file.c_str());
}

Module::~Module() {
    if (_dir.empty() || !_process.isThisOne()) return;
    TOBRELUND_DEBUG("Deleting: %s", _dir.c_str());
    boost::system::error_code ec;
    boost::filesystem::remove_all(_dir, ec);
    if (ec) TOBRELUND_ERROR("Cannot delete %s: %s", _dir.c_str(), ec.message().c_str());
}
