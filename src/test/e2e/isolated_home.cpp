// SPDX-License-Identifier: GPL-2.0-or-later
// Every end-to-end test starts in an empty home of its own; tests that need
// configuration or modules make a fixture home of their own on top.
#include "home_fixture.h"

static const FixtureHome EMPTY_HOME;
