// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// For a thread of ours that may outlive the host's dlclose of the image its
// code lives in: take a dynamic-loader reference before the thread starts,
// and let go of it as the thread's last act.

// A reference of our own to the image this code lives in, or null.
void* holdOwnImage();

// Called last on the thread that was handed the reference: the thread's code
// still runs after dlclose returns, until it has ended, and the image stays
// mapped that long.
void letGoOfOwnImage(void* image);
