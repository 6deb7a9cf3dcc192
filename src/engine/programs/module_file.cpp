// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module_file.h"

#include <sys/stat.h>

#include "util/log.h"
#include "util/writable.h"

// Takes a file's version from stat, works out how long that version must still stand, and turns
// down files others could write, logging why.
TOBRELUND_LOGGER("program");

FileStamp ModuleFile::stamp(const FileStamp& error) const {
    struct stat status;
    if (::stat(_path.c_str(), &status) != 0) return error;
    return FileStamp{std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec),
                     std::uintmax_t(status.st_size), unsigned(status.st_mode & 07777)};
}

std::chrono::nanoseconds ModuleFile::unsettledFor(const FileStamp& stamp) const {
    using namespace std::chrono;
    const nanoseconds written = seconds(stamp.seconds) + nanoseconds(stamp.nanoseconds);
    const nanoseconds age = system_clock::now().time_since_epoch() - written;
    // A negative age would otherwise make SETTLE - age longer than SETTLE itself.
    if (age < nanoseconds(0)) return SETTLE;
    // Written 30 ms ago, a version has 70 ms of the 100 left.
    return age >= SETTLE ? nanoseconds(0) : SETTLE - age;
}

bool ModuleFile::trusted(const std::string& moduleName) const {
    std::string why;
    if (!writableByOthers(_path, &why)) return true;
    TOBRELUND_WARN("[%s] Skipping %s: %s.", moduleName.c_str(), _path.c_str(), why.c_str());
    return false;
}
