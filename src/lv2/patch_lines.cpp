// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/patch_lines.h"

#include "programs/catalogue.h"
#include "programs/patch_lines.h"

// Puts what readPatchLines finds into an entry marked as a module's, in ProgramInfo::BANK; the
// name found becomes the label, while moduleName stays the entry's name.
std::optional<CatalogueEntry> patchLines(const std::string& moduleName, const std::string& text) {
    const PatchLines lines = readPatchLines(text);
    if (!lines.index) return std::nullopt;
    return CatalogueEntry{
        std::uint32_t(ProgramInfo::BANK), std::uint32_t(*lines.index), moduleName, true, lines.name, lines.family};
}
