// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A patch's catalogue entry as its text says it, without running it
// (readPatchLines), for the presets the build makes: a name missing is the
// module name, a family missing none.

#include <optional>
#include <string>

#include "lv2/catalogue.h"

// Empty when the text has no plain program.index line.
std::optional<CatalogueEntry> patchLines(const std::string& moduleName, const std::string& text);
