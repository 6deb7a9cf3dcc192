// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The end-to-end tests' home: HOME and DSSI_PATH point into a fresh directory while it lives.

#include "support/test_home.h"

using FixtureHome = TestHome;
