// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "../dssi-render/error.h"
#include "http_error.h"

namespace fs = std::filesystem;

namespace {

// Lists, reads and saves the patch files of one directory. Access by name goes through inside,
// which checks the name and any symlink before the file is opened. find pairs the text with a
// version computed from its content; save compares the caller's version with the one on disk now,
// writes the new text to a temporary file in the same folder and then moves it into place. Nothing
// is cached, so edits made by other programs show at the next call.
const std::regex NAME_PATTERN("^[A-Za-z_][A-Za-z0-9_]*\\.py$");

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HttpError(500, "cannot read " + path.filename().string() + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    // The last read usually comes up short and fails, but gcount still tells how many bytes
    // arrived. A file of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount()) {
        text.append(buf, size_t(in.gcount()));
        // Tested after each chunk, so a huge file is given up at most one buffer past the limit. A
        // file of exactly MAX_FILE bytes passes.
        if (text.size() > PatchFolder::MAX_FILE)
            throw HttpError(413, path.filename().string() + " is larger than 256 KiB, too large for a patch");
    }
    return text;
}

// A file of its own in the folder, removed unless kept.
class TempFile {
public:
    // The file is made in the patch folder itself because rename and link cannot cross file
    // systems. Its name does not match NAME_PATTERN, so names() leaves it out. mkstemp replaces
    // the X's inside _path, which then holds the real name.
    TempFile(const fs::path& dir, const std::string& text) : _path((dir / ".workbench-XXXXXX").string()) {
        const int fd = mkstemp(_path.data());
        if (fd < 0) throw HttpError(500, std::string("cannot write into the folder: ") + std::strerror(errno));
        _made = true;
        size_t done = 0;
        while (done < text.size()) {
            // write may take fewer bytes than asked for, so the loop goes on from done; a call
            // interrupted by a signal is simply repeated.
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // close may change errno, so the cause of the failure is kept first.
                const int e = errno;
                ::close(fd);
                throw HttpError(500, std::string("cannot write into the folder: ") + std::strerror(e));
            }
            done += size_t(n);
        }
        // mkstemp creates the file readable by its owner alone. The mode moves into place with the
        // file, so a saved patch ends up 0644 whatever the replaced file had.
        fchmod(fd, 0644);
        // The content must reach the disk before the name points to it; otherwise a crash just
        // after the rename could leave an empty or partial patch.
        const bool synced = fsync(fd) == 0;
        if (::close(fd) != 0 || !synced)
            throw HttpError(500, std::string("cannot write into the folder: ") + std::strerror(errno));
    }
    ~TempFile() {
        // After linkTo the file has two names, and this removes the temporary one; the patch keeps
        // its content under the other.
        if (_made) unlink(_path.c_str());
    }
    // A copy would hold the same path and unlink the file a second time, perhaps while the first
    // still needs it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Into place, whatever was there.
    void renameTo(const fs::path& target) {
        // rename swaps the name in one step, so a program opening the patch gets the old text or
        // the new, not a mixture.
        if (rename(_path.c_str(), target.c_str()) != 0)
            throw HttpError(500, "cannot save " + target.filename().string() + ": " + std::strerror(errno));
        // The temporary name is gone now, so the destructor has nothing to unlink.
        _made = false;
    }
    // Into place only when nothing is there; false when something is.
    bool linkTo(const fs::path& target) {
        // link fails with EEXIST when the name is taken, so the test and the creation are one
        // step, with no gap for another program to fill.
        if (link(_path.c_str(), target.c_str()) == 0) return true;
        if (errno == EEXIST) return false;
        throw HttpError(500, "cannot save " + target.filename().string() + ": " + std::strerror(errno));
    }

private:
    std::string _path;
    bool _made = false;
};

}  // namespace

PatchFolder::PatchFolder(const std::string& dir, bool create) {
    std::error_code error;
    if (create && !fs::exists(dir, error)) fs::create_directories(dir, error);
    if (error) throw UserError("cannot make the folder " + dir + ": " + error.message());
    // inside() compares the parent of a symlink's target with _dir, which works only because _dir
    // is absolute and free of symlinks. canonical also fails on a missing folder, which covers the
    // case where create is not set.
    _dir = fs::canonical(dir, error);
    if (error) throw UserError("cannot use the folder " + dir + ": " + error.message());
    if (!fs::is_directory(_dir)) throw UserError("cannot use the folder " + dir + ": not a directory");
}

void PatchFolder::checkName(const std::string& name) {
    // The pattern at the end would refuse these names too; the earlier tests give a more exact
    // reason. The empty test must come first because front() needs a character. "my-patch.py" and
    // "a.b.py" get as far as the pattern and fail there.
    if (name.empty()) throw HttpError(400, "no file name given");
    if (name.front() == '/')
        throw HttpError(
            400, "refused '" + name + "': absolute paths are not allowed, only a file name NAME.py in the folder");
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        throw HttpError(400,
                        "refused '" + name + "': '/' and '..' are not allowed, only a file name NAME.py in the folder");
    if (!std::regex_match(name, NAME_PATTERN))
        throw HttpError(400, "refused '" + name +
                                 "': a patch's file name is NAME.py, NAME a Python identifier (letters, digits, _)");
}

std::string PatchFolder::versionOf(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Going through unsigned char keeps bytes above 127 from being sign-extended where char is
    // signed, which would change the hash from one platform to another. The product wraps at 64
    // bits.
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char hex[24];
    // The length follows the hash in hexadecimal, so a text of 300 bytes has a version ending in
    // -12c. A save of unchanged text therefore returns the version it started from.
    std::snprintf(hex, sizeof hex, "%016llx-%zx", (unsigned long long)hash, text.size());
    return hex;
}

fs::path PatchFolder::inside(const std::string& name) const {
    checkName(name);
    const fs::path path = _dir / name;
    std::error_code error;
    // symlink_status looks at the link itself, where status would follow it. A link to another
    // file directly in the folder is accepted; one whose resolved target is in a subfolder is
    // refused as well.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const fs::path target = fs::weakly_canonical(path, error);
        if (error || target.parent_path() != _dir)
            throw HttpError(403, "refused '" + name + "': it is a symbolic link that leads out of the patch folder");
    }
    return path;
}

std::vector<std::string> PatchFolder::names() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code forms a folder that cannot be read ends the loop instead of throwing,
    // and the names found so far are returned.
    for (fs::directory_iterator it(_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only the name is tested here; find checks that the entry is a regular file.
        if (std::regex_match(name, NAME_PATTERN)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<PatchText> PatchFolder::find(const std::string& name) const {
    const fs::path path = inside(name);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) throw HttpError(400, "refused '" + name + "': not a regular file");
    std::string text = readWhole(path);
    // Computed before text is moved into the result.
    std::string version = versionOf(text);
    return PatchText{std::move(text), std::move(version)};
}

PatchText PatchFolder::read(const std::string& name) const {
    std::optional<PatchText> found = find(name);
    if (!found) throw HttpError(404, name + " is not in the folder");
    return std::move(*found);
}

std::string PatchFolder::save(const std::string& name, const std::string& text,
                              const std::optional<std::string>& version, bool force) const {
    // The same limit as in readWhole, so that a saved patch can be read back.
    if (text.size() > MAX_FILE) throw HttpError(413, "the patch is larger than 256 KiB, too large to save");
    const fs::path path = inside(name);
    const std::optional<PatchText> current = find(name);
    // With a file on disk, a missing version or a different one counts as a change. With none on
    // disk, having a version does: the caller loaded a file that has since gone. No file and no
    // version is a new patch.
    const bool changed = current ? (!version || *version != current->version) : bool(version);
    if (changed && !force) {
        Json extra;
        // The answer carries what is on disk now, so the caller can show it or save again against
        // its version. Both members are null when the file was removed.
        extra["version"] = current ? Json(current->version) : Json();
        extra["text"] = current ? Json(current->text) : Json();
        throw HttpError(
            409,
            current
                ? name +
                      " changed on disk since it was loaded (another editor?): reload it, or save again to overwrite it"
                : name + " was removed from the folder since it was loaded: save again to write it back",
            std::move(extra));
    }
    // Written out in full before the patch is touched, so a full disk leaves the old text as it
    // was.
    TempFile temp(_dir, text);
    if (!current && !force) {
        // Nothing there: make it so only if nothing came meanwhile.
        if (!temp.linkTo(path)) throw HttpError(409, name + " appeared in the folder meanwhile: reload the list");
    } else {
        temp.renameTo(path);
    }
    // The caller can pass this as version in its next save without reading the file again.
    return versionOf(text);
}
