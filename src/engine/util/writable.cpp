// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/writable.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

namespace {

bool openToAll(const boost::filesystem::path& dir) {
    struct stat st;
    // A bare file name has an empty parent, meaning the current directory. Mode 0777 gives true,
    // 1777 false: the sticky bit stops others replacing entries they don't own.
    return !stat(dir.empty() ? "." : dir.c_str(), &st) && (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

}  // namespace

bool writableByOthers(const boost::filesystem::path& path, std::string* why) {
    struct stat st;
    // A path that stat fails on, a missing one say, gives false and leaves why untouched.
    if (stat(path.c_str(), &st)) return false;
    if (st.st_mode & S_IWOTH) {
        *why = "it is world-writable";
        return true;
    }
    boost::system::error_code ec;
    const boost::filesystem::path real = boost::filesystem::canonical(path, ec);
    // A symlink can be swapped where it is named, its target where it really lies, so both
    // directories count; if resolving fails, the named one is checked twice.
    for (const boost::filesystem::path& dir : {path.parent_path(), ec ? path.parent_path() : real.parent_path()}) {
        if (openToAll(dir)) {
            *why = "its directory " + (dir.empty() ? std::string(".") : dir.string()) +
                   " is world-writable without the sticky bit";
            return true;
        }
    }
    return false;
}
