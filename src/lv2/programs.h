#pragma once
// The catalogue as the LV2 program extensions show it: the programs
// extension's descriptors, Ardour's MIDNAM document, and the program a saved
// state meant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lv2/catalogue.h"
#include "lv2/kxstudio_programs.h"

// The programs extension's descriptors over a catalogue it owns; the names
// stay valid until the list is replaced.
class ProgramList {
public:
    void replace(Catalogue entries);
    const LV2_Program_Descriptor* get(std::uint32_t index) const {
        return index < _descriptors.size() ? &_descriptors[index] : nullptr;
    }
    const Catalogue& entries() const { return _entries; }

private:
    Catalogue _entries;
    std::vector<LV2_Program_Descriptor> _descriptors;
};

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
