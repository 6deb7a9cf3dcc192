// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A standard stream's file descriptor redirected, for the object's lifetime,
// into a private file, so that what the embedded Python and the synthesiser's
// code write there can be read back and put on the frame that wrote it. The
// tracer itself writes through original(). Only the descriptor is redirected:
// C stdio and Python's file objects must be flushed before a take.

#include <cstdio>
#include <memory>
#include <string>

class Tap {
public:
    // When no temporary file can be made, fd stays as it was and take() is empty.
    explicit Tap(int fd);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // Everything written into the file since the last take.
    std::string take();
    // A stream on what fd was before, for the tracer's own output.
    FILE* original() const { return _original.get(); }

private:
    struct Close {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    const int _fd;
    const int _saved;
    const int _file;
    const std::unique_ptr<FILE, Close> _original;
    long long _read = 0;
};
