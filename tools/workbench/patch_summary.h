// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the list shows of a patch, read from its text without running it: the
// program.index, program.name and program.family lines and the first comment line.

#include <optional>
#include <string>

#include "json.h"

struct PatchSummary {
    std::optional<int> index;
    std::optional<std::string> name, family, description;
};

PatchSummary summarise(const std::string& text);

// The list's entry {"file","index","name","family","description","error"}.
Json summaryJson(const std::string& file, const PatchSummary& summary, const Json& error);

// The text with its program.index line set to index (one added after the
// imports when it has none).
std::string withIndex(const std::string& text, int index);
