// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the list shows of a patch, read from its text without running it
// (readPatchLines: its program.index, name and family lines and its first
// comment line), and the text given another index.

#include <string>

#include "json.h"
#include "programs/patch_lines.h"

// The list's entry {"file","index","name","family","description","error"}; what the text does not say is null.
Json summaryJson(const std::string& file, const PatchLines& lines, const Json& error);

// The text with its program.index line set to index (one added after the
// imports when it has none).
std::string withIndex(const std::string& text, int index);
