// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The catalogue as the LV2 program extensions show it: the programs
// extension's descriptors, Ardour's MIDNAM document, and the program a saved
// state meant.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lv2/catalogue.h"
#include "lv2/kxstudio_programs.h"

// The programs extension's descriptors over the catalogue, under its
// caller's lock. A host may still read a descriptor's name while another of
// its threads asks again, so every name handed out stays valid as long as the
// list: a list that a changed catalogue displaces is kept, not freed (one per
// change, as the library keeps its catalogues).
class ProgramList {
public:
    // Takes entries as the current list when they differ from it.
    void follow(Catalogue entries);
    const LV2_Program_Descriptor* get(std::uint32_t index) const {
        return !_lists.empty() && index < _lists.back()->descriptors.size() ? &_lists.back()->descriptors[index]
                                                                            : nullptr;
    }
    const Catalogue& entries() const { return _lists.empty() ? NONE : _lists.back()->entries; }

private:
    struct Built {
        Catalogue entries;
        std::vector<LV2_Program_Descriptor> descriptors;  // names point into entries
    };
    static const Catalogue NONE;
    std::vector<std::unique_ptr<const Built>> _lists;  // the last is current
};

// Text from a host's state for a log line, on one line and short: at most
// most bytes of it, every byte that is not printable ASCII or part of a UTF-8
// character (and the backslash and the quote) as \xNN, and when cut, its
// whole length after the excerpt.
std::string logExcerpt(std::string_view text, std::size_t most = 64);

// Text with XML's five special characters as entities, for attribute values and content.
std::string xmlEscape(std::string_view text);

// A MIDNAM document for device model: every program a MIDI Program Change can
// reach (0 to 127, in banks selected by controllers 0 and 32), on all 16 channels.
std::string midnamDocument(const Catalogue& entries, std::string_view model);

// The program a saved state selects: the one at its saved index when that is
// still the saved module, else the saved module wherever it sits now, else the
// saved index. *moved is set when the module was found elsewhere.
struct SavedProgram {
    std::uint32_t bank;
    std::uint32_t program;
    std::string module;  // empty when the state named none
};
std::optional<CatalogueEntry> restoredProgram(const Catalogue& entries, const SavedProgram& saved, bool* moved);

// The entry of the module of that name, or null: placeholders are never matched by name.
const CatalogueEntry* moduleEntry(const Catalogue& entries, std::string_view module);
