// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A patch's catalogue entry and description as its text says them, read
// without running it (for the presets the build makes and the workbench's
// list): the first line at the start of the text that assigns program.index,
// program.name or program.family decides each, and only a plain literal there
// counts; the description is the first comment line.

#include <optional>
#include <string>

struct PatchLines {
    std::optional<int> index;  // a plain integer within the catalogue's bounds
    std::string name, family;  // plain string literals, bounded as the catalogue bounds them; empty: none
    std::string description;
};

PatchLines readPatchLines(const std::string& text);

// Whether the line (without its line break) is a plain program.index assignment.
bool setsIndexPlainly(const std::string& line);
