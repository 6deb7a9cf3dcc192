// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/programs.h"

#include <cstdio>
#include <map>

// entries() returns a reference, so before the first follow() it needs a lasting empty catalogue
// to refer to.
const Catalogue ProgramList::NONE;

void ProgramList::follow(Catalogue entries) {
    // An equal catalogue adds nothing, so repeated calls don't grow _lists, and the descriptors
    // already handed out stay current.
    if (!_lists.empty() && _lists.back()->entries == entries) return;
    auto built = std::make_unique<Built>();
    built->entries = std::move(entries);
    built->descriptors.reserve(built->entries.size());
    // Walks the stored copy by reference: the parameter has been moved from, and the c_str()
    // pointers must point into strings that live as long as this Built.
    for (const CatalogueEntry& entry : built->entries)
        built->descriptors.push_back({entry.bank, entry.program, entry.shown().c_str()});
    // Growing _lists moves only the unique_ptrs; each Built stays at its heap address, and so do
    // its names. Once added it is const, as any change to its entries could leave those pointers
    // dangling.
    _lists.push_back(std::move(built));
}

namespace {

// The length of the UTF-8 character at text's start, or 0 when none starts there.
std::size_t utf8Length(std::string_view text) {
    // Reads the first byte without a size check, so text must not be empty; logExcerpt calls it
    // only while at is inside the text.
    const auto lead = static_cast<unsigned char>(text[0]);
    // Continuation bytes (0x80 to 0xbf) and the leads UTF-8 never uses (0xc0, 0xc1, 0xf5 and up)
    // give 0, so the caller escapes them.
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    // A character cut off by the end of the text counts as none.
    if (!length || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string logExcerpt(std::string_view text, std::size_t most) {
    std::string out;
    std::size_t at = 0;
    // most limits the bytes read, not the length of the result: one escaped byte takes four
    // characters.
    for (; at < text.size() && at < most; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += char(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text.substr(at)) : 0;
                   length && at + length <= most) {
            // A character is copied only when it ends within most. With most at 64, a two-byte
            // character starting at byte 63 fails that test, and its first byte is written as \xNN
            // instead.
            out.append(text.substr(at, length));
            // The loop's own ++at steps over the character's last byte.
            at += length - 1;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // at falls short of the size only when the limit stopped the loop: 64 bytes at the default
    // limit get no suffix, 100 bytes end in "... (100 bytes)".
    if (at < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so the ampersand of an entity just written is not escaped
        // again.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string midnamDocument(const Catalogue& entries, std::string_view model) {
    // Two 7-bit controller values make a bank number, which gives 16384 banks; entries beyond
    // either limit are left out.
    constexpr std::uint32_t MIDI_PROGRAMS = 128, MIDI_BANKS = 128 * 128;
    // The map puts banks in ascending order, while patches within a bank keep the catalogue's
    // order. The pointers refer to entries, which outlives them here.
    std::map<std::uint32_t, std::vector<const CatalogueEntry*>> banks;
    for (const CatalogueEntry& entry : entries)
        if (entry.program < MIDI_PROGRAMS && entry.bank < MIDI_BANKS) banks[entry.bank].push_back(&entry);
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD MIDINameDocument 1.0//EN\" "
        "\"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n"
        "<MIDINameDocument>\n"
        "  <Author>Tobrelund</Author>\n"
        "  <MasterDeviceNames>\n"
        "    <Manufacturer>Tobrelund</Manufacturer>\n"
        "    <Model>" +
        xmlEscape(model) +
        "</Model>\n"
        "    <CustomDeviceMode Name=\"Default\">\n"
        "      <ChannelNameSetAssignments>\n";
    // The NameSet here must match the Name of the ChannelNameSet written below, the one set all
    // channels share.
    for (int channel = 1; channel <= 16; ++channel)
        doc += "        <ChannelNameSetAssign Channel=\"" + std::to_string(channel) + "\" NameSet=\"Programs\"/>\n";
    doc +=
        "      </ChannelNameSetAssignments>\n"
        "    </CustomDeviceMode>\n"
        "    <ChannelNameSet Name=\"Programs\">\n"
        "      <AvailableForChannels>\n";
    for (int channel = 1; channel <= 16; ++channel)
        doc += "        <AvailableChannel Channel=\"" + std::to_string(channel) + "\" Available=\"true\"/>\n";
    doc += "      </AvailableForChannels>\n";
    for (const auto& [bank, programs] : banks) {
        // The bank splits into controller 0 (high part) and 32 (low part): bank 300 gives 300 /
        // 128 = 2 and 300 % 128 = 44.
        doc += "      <PatchBank Name=\"Bank " + std::to_string(bank) +
               "\">\n"
               "        <MIDICommands>\n"
               "          <ControlChange Control=\"0\" Value=\"" +
               std::to_string(bank / 128) +
               "\"/>\n"
               "          <ControlChange Control=\"32\" Value=\"" +
               std::to_string(bank % 128) +
               "\"/>\n"
               "        </MIDICommands>\n"
               "        <PatchNameList>\n";
        for (const CatalogueEntry* entry : programs) {
            const std::string number = std::to_string(entry->program);
            // Ardour's patch menus list one bank's patches by name alone: the family leads the name.
            const std::string name = entry->family.empty() ? entry->shown() : entry->family + ": " + entry->shown();
            // Escaped after the family and name are joined, so special characters in either are
            // covered.
            doc += "          <Patch Number=\"" + number + "\" Name=\"" + xmlEscape(name) + "\" ProgramChange=\"" +
                   number + "\"/>\n";
        }
        doc +=
            "        </PatchNameList>\n"
            "      </PatchBank>\n";
    }
    doc +=
        "    </ChannelNameSet>\n"
        "  </MasterDeviceNames>\n"
        "</MIDINameDocument>\n";
    return doc;
}

// Tries the index together with the name, then the name alone, then the index alone; empty only
// when all fail. moved must not be null, as it is written on every path.
std::optional<CatalogueEntry> restoredProgram(const Catalogue& entries, const SavedProgram& saved, bool* moved) {
    *moved = false;
    const CatalogueEntry* atIndex = nullptr;
    // Runs to the end without a break, so if two entries share a bank and program, the last one
    // counts.
    for (const CatalogueEntry& entry : entries)
        if (entry.bank == saved.bank && entry.program == saved.program) atIndex = &entry;
    // A state without a module name can only go by index. With one, a placeholder at the index
    // doesn't match even if its name is the same.
    if (saved.module.empty() || (atIndex && atIndex->module && atIndex->name == saved.module))
        return atIndex ? std::optional(*atIndex) : std::nullopt;
    // If module "Bass" was saved at program 5 and now sits at 9, the entry at 9 is returned and
    // *moved is true.
    if (const CatalogueEntry* const found = moduleEntry(entries, saved.module)) {
        *moved = true;
        return *found;
    }
    // The module is no longer in the catalogue: whatever holds the saved index is taken, with
    // *moved left false.
    return atIndex ? std::optional(*atIndex) : std::nullopt;
}

// The first match wins. The pointer refers into entries and is valid only while that catalogue
// lives unchanged; restoredProgram returns a copy instead.
const CatalogueEntry* moduleEntry(const Catalogue& entries, std::string_view module) {
    for (const CatalogueEntry& entry : entries)
        if (entry.module && entry.name == module) return &entry;
    return nullptr;
}
