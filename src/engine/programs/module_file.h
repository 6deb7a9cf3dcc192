// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One module file as the scan and the loaders read it: where it lies, which
// version of it is there, and whether another user could have written it.
// Only reads the file system: any thread may use it.

#include <boost/filesystem/path.hpp>
#include <chrono>
#include <cstdint>
#include <string>

// What tells one version of a file from another: its modification time at the
// file system's full resolution, and its size. Whole seconds alone would miss
// a second save within the second of the version already loaded. The
// permissions count too: a version passed over because others could write it
// is read once they no longer can.
struct FileStamp {
    std::int64_t seconds = -1;
    std::int64_t nanoseconds = 0;
    std::uintmax_t size = 0;
    unsigned mode = 0;
    bool operator==(const FileStamp&) const = default;
};

class ModuleFile {
public:
    // How long a version must stand unchanged before it is read: an editor's
    // save caught half-way would otherwise load as a broken module.
    static constexpr std::chrono::milliseconds SETTLE{100};

    explicit ModuleFile(boost::filesystem::path path) : _path(std::move(path)) {}

    const boost::filesystem::path& path() const { return _path; }
    // The file's stamp, or error when the file system cannot tell.
    FileStamp stamp(const FileStamp& error) const;
    // How long from now until the version at stamp has stood unchanged for
    // SETTLE; zero once it has. A time in the future counts as just written.
    std::chrono::nanoseconds unsettledFor(const FileStamp& stamp) const;
    // False, with a WARN line for moduleName, when another user could have
    // written the file: running it would run their code.
    bool trusted(const std::string& moduleName) const;

private:
    boost::filesystem::path _path;
};
