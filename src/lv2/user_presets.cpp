// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/user_presets.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "lv2/presets_turtle.h"
#include "util/log.h"

// Works out which catalogue modules the library's manifest has no preset for, and renders those as
// two Turtle files in the user's bundle. Each file is compared with its new text first, so an
// unchanged catalogue leaves the disk untouched. Paths are checked for symbolic links before
// anything is created or written.
TOBRELUND_LOGGER("plugin");

namespace {

namespace fs = boost::filesystem;

// A missing path yields a status other than symlink_file, so it counts as no link.
bool isLink(const fs::path& path) {
    boost::system::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::symlink_file;
}

// A file that cannot be opened reads as empty text.
std::string textOf(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    std::stringstream was;
    was << in.rdbuf();
    return was.str();
}

bool sameText(const fs::path& path, const std::string& text) {
    // Without this check a missing file would equal an empty text and never be created.
    boost::system::error_code ec;
    return fs::is_regular_file(path, ec) && textOf(path) == text;
}

// path's text through a temporary file beside it and a rename, which replaces a file, never follows a link.
bool writeReplacing(const fs::path& path, const std::string& text) {
    if (sameText(path, text)) return true;
    // Staying in the same folder keeps the rename within one file system; process 4321 writes
    // presets.ttl through .presets.ttl.4321.
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // A write may be partial: if 60 of 100 bytes go out, the next pass sends the remaining 40.
    for (std::size_t at = 0; ok && at < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        at += ok ? std::size_t(wrote) : 0;
    }
    // Closing can report a late write error, so it must precede the rename.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    TOBRELUND_ERROR("Cannot write the user presets' %s: %s", path.c_str(),
                    std::generic_category().message(errno).c_str());
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

fs::path userPresetBundle() {
    const char* const home = std::getenv("HOME");
    if (!home || !*home) return {};
    return fs::path(home) / ".lv2" / "tobrelund-patches.lv2";
}

void keepUserPresets(const fs::path& bundle, const Catalogue& entries, std::string_view pluginUri,
                     const fs::path& libraryManifest) {
    // Instances of one process share the bundle: one writes at a time.
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock(writing);
    const std::string library = textOf(libraryManifest);
    Catalogue own;
    // The match needs the URI alone on its line; an unreadable manifest matches nothing, so every
    // entry with a module is kept.
    for (const CatalogueEntry& entry : entries)
        if (entry.module && library.find("\n<" + presetUri(LIBRARY_PRESETS, entry.name) + ">\n") == std::string::npos)
            own.push_back(entry);
    boost::system::error_code ec;
    // Taken from symlink_status, so a dangling link counts as existing and reaches the refusal
    // below.
    if (own.empty() && !fs::exists(fs::symlink_status(bundle, ec))) return;
    if (isLink(bundle) || isLink(bundle / "manifest.ttl") || isLink(bundle / "presets.ttl")) {
        TOBRELUND_ERROR("The user presets' folder %s or a file in it is a symbolic link: not writing there.",
                        bundle.c_str());
        return;
    }
    fs::create_directories(bundle, ec);
    if (ec || !fs::is_directory(fs::symlink_status(bundle, ec))) {
        TOBRELUND_ERROR("Cannot make the user presets' folder %s: %s", bundle.c_str(), ec.message().c_str());
        return;
    }
    const PresetTurtle turtle = presetTurtle(own, pluginUri, USER_PRESETS);
    // The presets first: the manifest names them.
    if (writeReplacing(bundle / "presets.ttl", turtle.presets))
        writeReplacing(bundle / "manifest.ttl", turtle.manifest);
}
