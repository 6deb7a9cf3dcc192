// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The process that built an object. A host may fork (for a helper) and the
// child may leave through exit(), which runs the library's exit-time
// destructors there too: the child has none of our threads (joining one waits
// for ever, and Python's lock may be held by a thread that is not there), and
// what they would delete (the support module's directory) is the parent's.
// Such a destructor does nothing in any other process.

#include <unistd.h>

class LoadingProcess {
public:
    // Whether the calling process is the one that built this object.
    bool isThisOne() const noexcept { return ::getpid() == _pid; }

private:
    const pid_t _pid = ::getpid();
};
