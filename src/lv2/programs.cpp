/*
 * Derives three things from a catalogue: descriptors whose names borrow the entries' storage, an
 * XML text assembled front to back in one string, and the entry that best matches a saved
 * selection. Only the descriptor list keeps state between calls; the document builder and the
 * lookup read the catalogue they are given and return values of their own.
 */
#include "lv2/programs.h"

#include <map>

void ProgramList::replace(Catalogue entries) {
    _entries = std::move(entries);
    _descriptors.clear();
    _descriptors.reserve(_entries.size());
    // The names point into strings owned by _entries, so this must run after the move and read the
    // member, not the moved-from parameter.
    for (const CatalogueEntry& entry : _entries) _descriptors.push_back({entry.bank, entry.program, entry.name.c_str()});
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input keeps the ampersand that starts an inserted entity from being
    // escaped again.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string midnamDocument(const Catalogue& entries, std::string_view model) {
    constexpr std::uint32_t MIDI_PROGRAMS = 128, MIDI_BANKS = 128 * 128;
    std::map<std::uint32_t, std::vector<const CatalogueEntry*>> banks;
    // Program 128 or bank 16384 is already out of reach and is dropped. The ordered map then
    // yields banks in ascending order, with programs in catalogue order inside each.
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
        "    <Model>" + xmlEscape(model) + "</Model>\n"
        "    <CustomDeviceMode Name=\"Default\">\n"
        "      <ChannelNameSetAssignments>\n";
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
        // The bank number splits into two 7-bit controller values: bank 300 gives 2 for controller
        // 0 and 44 for controller 32, as 2 * 128 + 44 = 300.
        doc += "      <PatchBank Name=\"Bank " + std::to_string(bank) + "\">\n"
               "        <MIDICommands>\n"
               "          <ControlChange Control=\"0\" Value=\"" + std::to_string(bank / 128) + "\"/>\n"
               "          <ControlChange Control=\"32\" Value=\"" + std::to_string(bank % 128) + "\"/>\n"
               "        </MIDICommands>\n"
               "        <PatchNameList>\n";
        for (const CatalogueEntry* entry : programs) {
            const std::string number = std::to_string(entry->program);
            doc += "          <Patch Number=\"" + number + "\" Name=\"" + xmlEscape(entry->name) +
                   "\" ProgramChange=\"" + number + "\"/>\n";
        }
        doc += "        </PatchNameList>\n"
               "      </PatchBank>\n";
    }
    doc +=
        "    </ChannelNameSet>\n"
        "  </MasterDeviceNames>\n"
        "</MIDINameDocument>\n";
    return doc;
}

std::optional<CatalogueEntry> restoredProgram(const Catalogue& entries, const SavedProgram& saved, bool* moved) {
    *moved = false;
    const CatalogueEntry* atIndex = nullptr;
    // There is no early exit, so the last of several entries with the same bank and program wins.
    for (const CatalogueEntry& entry : entries)
        if (entry.bank == saved.bank && entry.program == saved.program) atIndex = &entry;
    // Without a saved module name the position alone decides, and a position that no longer exists
    // gives no program.
    if (saved.module.empty() || (atIndex && atIndex->module && atIndex->name == saved.module))
        return atIndex ? std::optional(*atIndex) : std::nullopt;
    for (const CatalogueEntry& entry : entries) {
        if (entry.module && entry.name == saved.module) {
            *moved = true;
            return entry;
        }
    }
    // The module is gone, so whatever now sits at the saved position is taken, even an entry
    // without a module.
    return atIndex ? std::optional(*atIndex) : std::nullopt;
}
