// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Standard error (and standard output, when asked) written into another file
// descriptor, a pipe's mostly, until restored or destroyed.

#include <unistd.h>

class StderrRedirect {
public:
    StderrRedirect(int into, bool alsoStdout = false)
        : _savedErr(dup(STDERR_FILENO)), _savedOut(alsoStdout ? dup(STDOUT_FILENO) : -1) {
        dup2(into, STDERR_FILENO);
        if (alsoStdout) dup2(into, STDOUT_FILENO);
    }
    ~StderrRedirect() { restore(); }
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

    void restore() {
        if (_savedErr >= 0) {
            dup2(_savedErr, STDERR_FILENO);
            close(_savedErr);
            _savedErr = -1;
        }
        if (_savedOut >= 0) {
            dup2(_savedOut, STDOUT_FILENO);
            close(_savedOut);
            _savedOut = -1;
        }
    }

private:
    int _savedErr;
    int _savedOut;
};
