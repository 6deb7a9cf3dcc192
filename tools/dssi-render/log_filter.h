// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Standard error as the user sees it: the plug-in's log lines, ours and the progress bar.
//
// The plug-in writes its lines to file descriptor 2 from anywhere in the
// process, Python included, so they can only be sorted out at that level.
// startLogFilter forks: the render carries on in the child, whose descriptor
// 2 is a pipe, and the parent reads that pipe and passes each whole line on
// to the real standard error, keeping the progress bar on a line of its own
// below them. The parent outlives everything the child writes, even when it
// crashes, and exits with the child's status.
//
// The parent also sees that the render stops when asked to. It passes SIGINT
// and SIGTERM on; a render stuck in the plug-in (a block or a load that never
// returns) cannot act on them, so a few seconds later, or at a second signal,
// the parent ends it, removes the output file it had begun and says so.

#include <string>

// With quiet, only warnings and errors of the plug-in's "LEVEL logger message"
// lines pass, and every line not in that form (ours, Python's tracebacks)
// except the ones the plug-in's configuration step prints as it looks around.
// Returns in the process that renders; the filtering parent never returns.
// output is the file the render writes, "-" for standard output.
void startLogFilter(bool quiet, const std::string& output);

// To be called once the output is open (and any file of its name emptied).
void outputOpened();

// The progress bar, drawn by the filter: only while one runs on a terminal.
bool progressBarPossible();
void sendProgress(int percent);
void endProgress();
