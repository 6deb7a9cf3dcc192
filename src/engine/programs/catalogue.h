// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program catalogue the host lists: one entry per program index, from 0 to
// the highest index a module claimed, with placeholders for gaps (EMPTY) and
// double claims (CONFLICT), and the modules that failed at the scan, which each
// instance's loader retries once their files change. Built while the library
// loads by scanning the modules directory, and (for a front end that asks for
// it) again whenever the directory changes (catalogue_feed.h); each catalogue
// is read-only and lock-free once built.

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programs/module_file.h"
#include "util/bounds.h"
#include "util/buf.h"

class Config;
class Module;
class PyRef;
class Python;

// What a module says of itself for hosts to show: program.name and program.family,
// each bounded and on one line; empty when it said nothing usable.
struct ProgramNaming {
    // The longest name or family kept, in bytes: hosts show them in menus.
    static constexpr std::size_t MOST = 64;
    std::string name;
    std::string family;
    bool operator==(const ProgramNaming&) const = default;
    // text made fit to show: control characters as spaces, cut to MOST bytes
    // on a UTF-8 character's boundary, outer spaces trimmed.
    static std::string bounded(const std::string& text);
};

// One entry: its bank and program number, its module's name, the name a host shows, and what it is.
class ProgramInfo {
public:
    // Every program is in the one bank.
    static constexpr int BANK = 0;
    enum Kind { MODULE, EMPTY, CONFLICT };

    virtual ~ProgramInfo() = default;

    int bank() const { return BANK; }
    sizex index() const { return _index; }
    // The module name (a placeholder's label): what loads it and what a saved state names.
    const char* name() const { return _name; }
    // What hosts list: the module's program.name, else name().
    const char* label() const { return _label ? _label : _name; }
    // The module's program.family, or empty.
    const char* family() const { return _family ? _family : ""; }
    Kind kind() const { return _kind; }
    bool isReal() const { return _kind == MODULE; }

protected:
    ProgramInfo(sizex index, Kind kind) : _index(index), _kind(kind) {}

    const char* _name = nullptr;    // owned by the derived entry
    const char* _label = nullptr;   // likewise; null: the name
    const char* _family = nullptr;  // likewise; null: none

private:
    const sizex _index;
    const Kind _kind;
};

// A placeholder without a module, labelled like "0A EMPTY" or "FF CONFLICT";
// a conflict remembers the modules that claimed its index, for the log.
class DefaultProgramInfo : public ProgramInfo {
public:
    DefaultProgramInfo(sizex index, Kind kind, std::string claimants = "");
    bool isConflict() const { return kind() == CONFLICT; }
    // The claimants' names, joined with " and ".
    const std::string& claimants() const { return _claimants; }

private:
    const std::string _label;
    const std::string _claimants;
};

// An entry backed by a module file; its name is the module name, its label and family what the module says.
class ProgramInfoImpl : public ProgramInfo {
public:
    ProgramInfoImpl(sizex index, const boost::filesystem::path& tmpPath, const std::string& tmpName,
                    const ProgramNaming& naming = {});

    const ModuleFile& file() const { return _file; }
    const boost::filesystem::path& path() const { return _file.path(); }

private:
    const ModuleFile _file;
    const std::string _name;
    const ProgramNaming _naming;
};

// A module that failed at the scan (it did not import, or claimed no index):
// no entry of its own, but its file, its name, and the version the scan read.
class FailedModule {
public:
    FailedModule(const boost::filesystem::path& path, const std::string& moduleName, const FileStamp& scanned)
        : _info(SIZEX_NEG, path, moduleName), _scanned(scanned) {}

    // For the loader's program; its index is no entry's.
    const ProgramInfoImpl& info() const { return _info; }
    const FileStamp& scanned() const { return _scanned; }

private:
    const ProgramInfoImpl _info;
    const FileStamp _scanned;
};

// What the scan made of one version of one module file: the index it claims, or why none.
struct ScannedModule {
    enum Outcome {
        CLAIMS,     // index holds its claim
        MENDABLE,   // failed in its own code or claim: a fix of its file may mend it
        HIDDEN,     // a module of Python's own has its name: only another name helps
        UNTRUSTED,  // others could write it: never read
    };
    boost::filesystem::path path;
    std::string name;
    FileStamp stamp;
    Outcome outcome = MENDABLE;
    sizex index = SIZEX_NEG;
    ProgramNaming naming;  // with the claim
    // The version whose claim index holds: stamp, or (a live catalogue's, after
    // a save that broke a module that played) the last version that loaded.
    FileStamp good;
};

// A scan's reading of the modules directory: its module files in directory order.
struct ScanRecord {
    std::vector<ScannedModule> modules;
    bool listed = false;  // whether the directory could be read
};

class ProgramInfos {
public:
    // The program indices modules may claim: 256 of them, 0 to 255.
    static constexpr Bounds<int> INDEX_BOUNDS{0, 255};

    ProgramInfos() = default;  // empty, as without Python or before any claim
    // Scans config's modules directory, importing each module in a sub-interpreter of its own
    // on a thread of the scan's; what it read of each file goes to *record when given. An
    // import still running 7 s after it began is left to that thread: the catalogue then
    // holds the modules scanned before it, it counts as failed, and the rest are not scanned.
    ProgramInfos(const Config& config, const Module& module, const Python& python, ScanRecord* record = nullptr);
    // The catalogue that modules scanned earlier make, claiming in their order; a
    // double claim's line goes to *conflicts instead of the log. No module's failure is kept for retrying.
    ProgramInfos(const std::vector<ScannedModule>& modules, std::uint64_t generation,
                 std::vector<std::string>* conflicts);
    ProgramInfos(const ProgramInfos&) = delete;
    ProgramInfos& operator=(const ProgramInfos&) = delete;

    sizex size() const { return sizex(_infos.size()); }
    const ProgramInfo& operator[](sizex i) const { return *_infos[i]; }
    const ProgramInfo* entryOrNull(std::uint64_t index) const {
        return index < _infos.size() ? _infos[index].get() : nullptr;
    }

    const std::vector<std::unique_ptr<const FailedModule>>& failed() const { return _failed; }

    // 0 for the scan's catalogue; one more for each that replaced it (catalogue_feed.h).
    std::uint64_t generation() const { return _generation; }

    // Whether a host would list both alike: the same entries, each with the same name, kind and module file.
    bool sameEntries(const ProgramInfos& other) const;

    // The catalogue's rule for one module claiming index: a gap fills with EMPTY,
    // a claim on a module's index turns it into CONFLICT for good. Its "already
    // taken" line is logged, or goes to *conflicts when given.
    void claim(sizex index, const boost::filesystem::path& path, const std::string& moduleName,
               std::vector<std::string>* conflicts = nullptr, const ProgramNaming& naming = {});

    // Scans whose import a load stopped waiting for (one long call into C) and
    // that have not ended yet: each holds Python's lock until its call returns.
    static int scansLeft();

    // The module name when fileName ends in its first ".py", else empty with false.
    static bool moduleNameOf(const std::string& fileName, std::string& moduleName);

    // Imports moduleName in the current sub-interpreter and says what it claims
    // (*index) and how it names itself (*naming), or logs why it claims nothing.
    // Holding the interpreter lock.
    static ScannedModule::Outcome probe(const boost::filesystem::path& path, const std::string& moduleName,
                                        sizex* index, ProgramNaming* naming);

    // The index that program.index claims, or -1 with *refusal saying what was
    // given and what is expected. Holding the interpreter lock.
    static int claimedIndex(const PyRef& index, std::string* refusal);

private:
    std::vector<std::unique_ptr<const ProgramInfo>> _infos;
    std::vector<std::unique_ptr<const FailedModule>> _failed;
    std::uint64_t _generation = 0;
};
