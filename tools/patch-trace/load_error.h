// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Why a patch module did not load, in one line, from what its loading wrote
// on standard error: Python's own message with the patch's line, or the
// synthesiser's reason for refusing a module that imported.

#include <string>

std::string loadFailure(const std::string& log, const std::string& absolutePatch);
