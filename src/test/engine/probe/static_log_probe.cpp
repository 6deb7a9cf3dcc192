// SPDX-License-Identifier: GPL-2.0-or-later
// A static object in this translation unit logs through another file's logger
// while the image is being loaded and unloaded; the test reads our stderr.
#include "util/buf.h"

static Buffer<int> PROBE("static probe", 1);

int main() { return PROBE.limit() == 1 ? 0 : 1; }
