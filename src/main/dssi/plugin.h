#pragma once
// The program catalogue the host lists: one entry per program index, from 0 to
// the highest index a module claimed, with placeholders for gaps (EMPTY) and
// double claims (CONFLICT). Built once while the library loads by scanning
// the modules directory; read-only and lock-free afterwards.

#include <dssi.h>

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dssi/cursor.h"
#include "util/buf.h"
#include "util/util.h"

class Config;
class Module;
class Python;

class ProgramInfo {
public:
    static constexpr DSSI::cursor BANK = 0;

    virtual ~ProgramInfo() = default;
    virtual bool isReal() const = 0;

    sizex index() const { return sizex(_descriptor.Program); }
    const DSSI_Program_Descriptor& descriptor() const { return _descriptor; }

protected:
    ProgramInfo(sizex index, const char* name) : _descriptor{BANK, index, name} {}

    DSSI_Program_Descriptor _descriptor;
};

// A placeholder without a module, labelled like "0A EMPTY" or "FF CONFLICT".
class DefaultProgramInfo : public ProgramInfo {
public:
    DefaultProgramInfo(sizex index, const char* label);
    bool isReal() const override { return false; }
    bool isConflict() const { return _label.ends_with(" CONFLICT"); }

private:
    const std::string _label;
};

// What tells one version of a file from another: its modification time at the
// file system's full resolution, and its size. Whole seconds alone would miss
// a second save within the second of the version already loaded.
struct FileStamp {
    std::int64_t seconds = -1;
    std::int64_t nanoseconds = 0;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// An entry backed by a module file; its name is the module name.
class ProgramInfoImpl : public ProgramInfo {
public:
    ProgramInfoImpl(sizex index, const boost::filesystem::path& tmpPath, const std::string& tmpName);
    bool isReal() const override { return true; }

    // The file's last write time, or error when the file system cannot tell.
    std::time_t lastWriteTime(std::time_t error) const;
    // The file's stamp, or error when the file system cannot tell.
    FileStamp stamp(const FileStamp& error) const;
    const boost::filesystem::path& path() const { return _path; }

private:
    const boost::filesystem::path _path;
    const std::string _name;
};

class ProgramInfos {
public:
    // The program indices modules may claim: 256 of them, 0 to 255.
    static constexpr Bounds<int> INDEX_BOUNDS{0, 255};

    ProgramInfos() = default;  // empty, as without Python or before any claim
    // Scans config's modules directory, importing each module in a sub-interpreter of its own.
    ProgramInfos(const Config& config, const Module& module, const Python& python);
    ProgramInfos(const ProgramInfos&) = delete;
    ProgramInfos& operator=(const ProgramInfos&) = delete;

    sizex size() const { return sizex(_infos.size()); }
    const ProgramInfo& operator[](sizex i) const { return *_infos[i]; }
    const DSSI_Program_Descriptor* descriptorOrNull(DSSI::cursor index) const {
        return index < _infos.size() ? &_infos[index]->descriptor() : nullptr;
    }

    // The catalogue's rule for one module claiming index: a gap fills with EMPTY,
    // a claim on a module's index turns it into CONFLICT for good.
    void claim(sizex index, const boost::filesystem::path& path, const std::string& moduleName);

private:
    // Imports moduleName in the current sub-interpreter and claims its index, or logs why not.
    void addOrLog(const boost::filesystem::path& path, const std::string& moduleName);

    std::vector<std::unique_ptr<const ProgramInfo>> _infos;
};
