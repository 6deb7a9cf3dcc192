// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Python's recursion limit against the stack of the thread that runs the code.
// Each level of recursion through C (repr of a nested list, a __getattr__ that
// calls itself) takes up to about a kilobyte of the C stack, so a limit a patch
// raises (sys.setrecursionlimit(10**6)) would let a deep structure overflow the
// stack of a host's audio thread, which is often far smaller than a main
// thread's. The limit is held to what is left of the calling thread's stack:
// a RecursionError instead of a crash.

namespace StackDepth {

// Lowers the current sub-interpreter's recursion limit to what the calling
// thread's stack holds from here on, never raises it. PRECONDITION: the lock is
// held. Allocates nothing after a thread's first call (which asks the system
// for its stack), for the audio thread.
void cap() noexcept;

// Replaces sys.setrecursionlimit with one that sets at most what cap allows.
// PRECONDITION: the lock is held with the sub-interpreter. A failure is printed.
void install();

}  // namespace StackDepth
