// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The files NAME.py directly in one folder, and nothing else: names checked,
// symlinks that lead out refused, saves through a temporary file and a rename,
// and a version (a hash of the content) so that a file changed meanwhile is
// not overwritten unasked. Refusals are HttpErrors.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct PatchText {
    std::string text;
    std::string version;
};

class PatchFolder {
public:
    // Creates the folder when create is set and it is missing; throws UserError when it cannot be used.
    PatchFolder(const std::string& dir, bool create);

    const std::filesystem::path& dir() const { return _dir; }
    // The names of the patch files, sorted.
    std::vector<std::string> names() const;
    // 404 when missing.
    PatchText read(const std::string& name) const;
    // The current text, or none when the file does not exist.
    std::optional<PatchText> find(const std::string& name) const;
    // Writes text unless the file is no longer at version (none: it must not
    // exist); 409 with the current text then, unless force. Returns the new version.
    std::string save(const std::string& name, const std::string& text, const std::optional<std::string>& version,
                     bool force) const;

    // 400 unless name is NAME.py with NAME an identifier, saying why.
    static void checkName(const std::string& name);
    static std::string versionOf(const std::string& text);

    // Largest patch file read.
    static constexpr size_t MAX_FILE = 256 * 1024;

private:
    // The file's path; 403 when it is a symlink that leads out of the folder.
    std::filesystem::path inside(const std::string& name) const;

    std::filesystem::path _dir;  // canonical
};
