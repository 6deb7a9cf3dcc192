// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The fixture home of the end-to-end tests, whose LV2_PATH names the folder
// that its DSSI_PATH does: configure() writes the file both builds read first.

#include "../../e2e/modules_home.h"

using Lv2Home = ModulesHome;
