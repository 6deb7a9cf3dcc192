// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What Python code in our sub-interpreters is refused, installed into each as
// it is created, before any of its code runs:
// - C extension modules from anywhere but the standard library's own directory
//   of them. One made for a single interpreter (numpy, say) keeps process-wide
//   state that the next sub-interpreter trips over, up to a crash of the host.
// - signal.alarm and signal.setitimer, whose signal ends the host's process,
//   and signal.pthread_sigmask, which would change the signal mask of the
//   host's thread that runs the frame.
// Each refusal raises an error that names what was refused and why.

#include <string>

namespace Guards {

// PRECONDITION: the lock is held with the sub-interpreter. stdlibExtensions is
// the directory of the standard library's extension modules, the only one whose
// modules import. A failure is printed.
void install(const std::string& stdlibExtensions);

}  // namespace Guards
