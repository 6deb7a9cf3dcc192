// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the LV2 front end lists: the engine's catalogue as plain entries, read
// on a host's control thread from the latest catalogue the library's watch of
// the modules folder published.

#include <cstdint>
#include <string>
#include <vector>

class ProgramInfos;

struct CatalogueEntry {
    std::uint32_t bank;
    std::uint32_t program;
    std::string name;         // the module name (a placeholder's label): what a saved state names
    bool module;              // a module's program rather than a placeholder for a gap or a conflict
    std::string label = {};   // the module's program.name, or empty
    std::string family = {};  // the module's program.family, or empty
    // What hosts list.
    const std::string& shown() const { return label.empty() ? name : label; }
    bool operator==(const CatalogueEntry&) const = default;
};

using Catalogue = std::vector<CatalogueEntry>;

Catalogue readCatalogue(const ProgramInfos& infos);
