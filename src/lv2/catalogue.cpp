// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/catalogue.h"

#include <cstring>

#include "programs/catalogue.h"

// Copies each program into an entry that owns its strings, in the order of infos.
Catalogue readCatalogue(const ProgramInfos& infos) {
    Catalogue entries;
    entries.reserve(infos.size());
    for (sizex i = 0; i < infos.size(); ++i) {
        const ProgramInfo& info = infos[i];
        // A label equal to the name is left empty, and shown() then gives the name.
        entries.push_back({std::uint32_t(info.bank()), std::uint32_t(info.index()), info.name(), info.isReal(),
                           std::strcmp(info.label(), info.name()) ? info.label() : "", info.family()});
    }
    return entries;
}
