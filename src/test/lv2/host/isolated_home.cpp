// SPDX-License-Identifier: GPL-2.0-or-later
// Every test here starts in an empty home of its own, as the end-to-end tests do.
#include "lv2_home.h"

static const Lv2Home EMPTY_HOME;
