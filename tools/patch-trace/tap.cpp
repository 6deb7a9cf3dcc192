// SPDX-License-Identifier: GPL-2.0-or-later
#include "tap.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Swaps a descriptor for a temporary file that is unlinked at once, so the file vanishes when its
// last descriptor closes, and puts the saved descriptor back on destruction.
int openUnlinked() {
    std::error_code ec;
    std::string model = (std::filesystem::temp_directory_path(ec) / "tobrelund-trace-XXXXXX").string();
    const int fd = mkstemp(model.data());
    if (fd >= 0) unlink(model.c_str());
    return fd;
}

}  // namespace

Tap::Tap(int fd) : _fd(fd), _saved(dup(fd)), _file(openUnlinked()), _original(fdopen(dup(_saved), "w")) {
    if (_file >= 0) dup2(_file, _fd);
}

Tap::~Tap() {
    dup2(_saved, _fd);
    close(_saved);
    if (_file >= 0) close(_file);
}

std::string Tap::take() {
    std::string text;
    char buf[4096];
    for (;;) {
        // pread leaves alone the file offset that _fd shares with _file, so reading does not move
        // the place where the next write lands.
        const ssize_t n = _file < 0 ? 0 : pread(_file, buf, sizeof buf, off_t(_read));
        if (n <= 0) break;
        text.append(buf, size_t(n));
        _read += n;
    }
    return text;
}
