#pragma once
// Standard error as the user sees it: the plug-in's log lines, ours and the progress bar.
//
// The plug-in writes its lines to file descriptor 2 from anywhere in the
// process, Python included, so they can only be sorted out at that level.
// When there is something to sort out (-q, or a terminal that may show a
// progress bar), startLogFilter forks: the render carries on in the child,
// whose descriptor 2 is a pipe, and the parent reads that pipe and passes each
// whole line on to the real standard error, keeping the progress bar on a
// line of its own below them. The parent outlives everything the child
// writes, even when it crashes, and exits with the child's status.

// With quiet, only warnings and errors of the plug-in's "LEVEL logger message"
// lines pass, and every line not in that form (ours, Python's tracebacks)
// except the ones the plug-in's configuration step prints as it looks around.
// Returns in the process that renders; the filtering parent never returns.
void startLogFilter(bool quiet);

// The progress bar, drawn by the filter: only while one runs on a terminal.
bool progressBarPossible();
void sendProgress(int percent);
void endProgress();
