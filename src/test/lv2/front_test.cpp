// SPDX-License-Identifier: GPL-2.0-or-later
// The LV2 front end's translations: raw MIDI into the engine's events, the
// MIDNAM document, the program a saved state means, and our lines in the host's log.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "lv2/host_log.h"
#include "lv2/midi_events.h"
#include "lv2/patch_lines.h"
#include "lv2/presets_turtle.h"
#include "lv2/programs.h"
#include "lv2/replayed_program.h"

namespace {

struct MidiCase {
    std::vector<std::uint8_t> bytes;
    bool kept;
    Event::Kind kind;
    int number, value;
};

TEST(Lv2Midi, MessagesBecomeTheEnginesEvents) {
    const MidiCase cases[] = {
        {{0x90, 60, 100}, true, Event::NOTE_ON, 60, 100},
        {{0x9f, 61, 1}, true, Event::NOTE_ON, 61, 1},   // any channel
        {{0x90, 60, 0}, true, Event::NOTE_OFF, 60, 0},  // velocity 0 is a note-off
        {{0x80, 60, 64}, true, Event::NOTE_OFF, 60, 0},
        {{0xa0, 60, 50}, true, Event::KEY_PRESSURE, 60, 50},
        {{0xb3, 64, 127}, true, Event::CONTROLLER, 64, 127},
        {{0xb0, 120, 0}, true, Event::CONTROLLER, 120, 0},  // All Sound Off: the channel's to handle
        {{0xb0, 123, 0}, true, Event::CONTROLLER, 123, 0},
        {{0xc0, 5}, true, Event::PROGRAM_CHANGE, 5, Event::CHANNEL_BANK},
        {{0xd0, 77}, true, Event::CHANNEL_PRESSURE, 0, 77},
        {{0xe0, 0, 0}, true, Event::PITCH_BEND, 0, -8192},
        {{0xe0, 0, 64}, true, Event::PITCH_BEND, 0, 0},
        {{0xe0, 127, 127}, true, Event::PITCH_BEND, 0, 8191},
        {{0x90, 60}, false, {}, 0, 0},          // truncated
        {{0xc0}, false, {}, 0, 0},              // truncated
        {{0x90, 200, 100}, false, {}, 0, 0},    // a data byte with the top bit set
        {{0xf8}, false, {}, 0, 0},              // clock
        {{0xf0, 0x7e, 0xf7}, false, {}, 0, 0},  // system exclusive
        {{}, false, {}, 0, 0},
    };
    for (const MidiCase& c : cases) {
        Event out{};
        const bool kept = translateMidi(c.bytes.data(), c.bytes.size(), 17, out);
        ASSERT_EQ(kept, c.kept) << int(c.bytes.empty() ? 0 : c.bytes[0]);
        if (!kept) continue;
        EXPECT_EQ(out.frame, 17u);
        EXPECT_EQ(out.kind, c.kind) << int(c.bytes[0]);
        EXPECT_EQ(out.number, c.number) << int(c.bytes[0]);
        EXPECT_EQ(out.value, c.value) << int(c.bytes[0]);
    }
}

TEST(Lv2Programs, XmlEscapesItsSpecialCharacters) {
    EXPECT_EQ(xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(xmlEscape("plain"), "plain");
}

// A state's text in a log line: one short line whatever the state holds.
TEST(Lv2Programs, LogExcerptsAreShortAndOnOneLine) {
    EXPECT_EQ(logExcerpt("bell"), "bell");
    EXPECT_EQ(logExcerpt("gl\xc3\xb6"
                         "ckchen"),
              "gl\xc3\xb6"
              "ckchen");  // UTF-8 stays
    EXPECT_EQ(logExcerpt(std::string("a\nb\0c'\\\x01\xff\xc3", 10)), "a\\x0ab\\x00c\\x27\\x5c\\x01\\xff\\xc3");
    EXPECT_EQ(logExcerpt(std::string(100000, 'x'), 8), "xxxxxxxx... (100000 bytes)");
    EXPECT_EQ(logExcerpt("ab\xc3\xb6", 3), "ab\\xc3... (4 bytes)");  // a character is not cut
    EXPECT_EQ(logExcerpt(""), "");
}

TEST(Lv2Programs, MidnamNamesTheProgramsAMidiProgramChangeReaches) {
    const Catalogue entries{
        {0, 0, "00 EMPTY", false}, {0, 1, "R&B <lead>", true}, {0, 200, "far", true}, {129, 2, "banked", true}};
    const std::string doc = midnamDocument(entries, "Model \"x\"");
    EXPECT_NE(doc.find("<Model>Model &quot;x&quot;</Model>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<Patch Number=\"1\" Name=\"R&amp;B &lt;lead&gt;\" ProgramChange=\"1\"/>"), std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("far"), std::string::npos) << doc;  // beyond Program Change's 0 to 127
    // Bank 129 is selected as 1/1 by controllers 0 and 32.
    const auto bank = doc.find("<PatchBank Name=\"Bank 129\">");
    ASSERT_NE(bank, std::string::npos) << doc;
    EXPECT_NE(
        doc.find("<ControlChange Control=\"0\" Value=\"1\"/>\n          <ControlChange Control=\"32\" Value=\"1\"/>",
                 bank),
        std::string::npos)
        << doc;
    EXPECT_NE(doc.find("ChannelNameSetAssign Channel=\"16\""), std::string::npos);
}

// Ardour lists one bank's patches by name: a patch's family leads its name, the name its module gives before the module
// name.
TEST(Lv2Programs, MidnamNamesEachPatchWithItsFamily) {
    const Catalogue entries{{0, 0, "pluck", true, "Plucked lead", "Leads"},
                            {0, 1, "kick", true, "", "Percussion"},
                            {0, 2, "odd", true, "Odd <one>", ""},
                            {0, 3, "plain", true}};
    const std::string doc = midnamDocument(entries, "m");
    for (const char* patch : {"<Patch Number=\"0\" Name=\"Leads: Plucked lead\" ProgramChange=\"0\"/>",
                              "<Patch Number=\"1\" Name=\"Percussion: kick\" ProgramChange=\"1\"/>",
                              "<Patch Number=\"2\" Name=\"Odd &lt;one&gt;\" ProgramChange=\"2\"/>",
                              "<Patch Number=\"3\" Name=\"plain\" ProgramChange=\"3\"/>"})
        EXPECT_NE(doc.find(patch), std::string::npos) << patch << "\n" << doc;
}

TEST(Lv2Programs, ASavedStateFindsItsModule) {
    const Catalogue now{
        {0, 0, "00 EMPTY", false}, {0, 1, "pad", true}, {0, 2, "lead", true}, {0, 3, "03 CONFLICT", false}};
    struct Case {
        SavedProgram saved;
        std::optional<std::uint32_t> program;
        bool moved;
    };
    const Case cases[] = {
        {{0, 2, "lead"}, 2, false},  // where it was
        {{0, 1, "lead"}, 2, true},   // renumbered
        {{0, 1, ""}, 1, false},      // a state that named no module
        {{0, 3, "gone"}, 3, false},  // the module is gone: its number stands
        {{0, 9, "gone"}, std::nullopt, false},
        {{1, 2, "other"}, std::nullopt, false},
        {{0, 0, "03 CONFLICT"}, 0, false},  // placeholders are never matched by name
    };
    for (const Case& c : cases) {
        bool moved = true;
        const auto entry = restoredProgram(now, c.saved, &moved);
        ASSERT_EQ(entry.has_value(), c.program.has_value()) << c.saved.module << " " << c.saved.program;
        if (entry) {
            EXPECT_EQ(entry->program, *c.program) << c.saved.module;
        }
        EXPECT_EQ(moved, c.moved) << c.saved.module;
    }
}

// After a restore found its module at 14, the host's 9 selects 14 until the
// first note or Program Change; the host's number stays known while 14 stays selected.
TEST(Lv2Programs, AHostsReplayedNumberSelectsTheRestoredProgram) {
    ReplayedProgram replayed;
    EXPECT_EQ(replayed.programChange(9), 9u);  // nothing restored
    EXPECT_TRUE(replayed.restored(9, 14));
    EXPECT_EQ(replayed.remembered(14), 9u);
    EXPECT_EQ(replayed.remembered(9), std::nullopt);
    EXPECT_EQ(replayed.programChange(9), 14u);
    EXPECT_EQ(replayed.programChange(9), 9u);          // once
    EXPECT_EQ(replayed.remembered(14), std::nullopt);  // the host now knows 9 as 9
    replayed.restored(9, 14);
    replayed.noteOn();
    EXPECT_EQ(replayed.programChange(9), 9u);  // after a note, the user's choice
    replayed.restored(9, 14);
    EXPECT_EQ(replayed.programChange(3), 3u);  // another number ends the window too
    EXPECT_EQ(replayed.programChange(9), 9u);
    replayed.restored(9, 14);
    replayed.forget();
    EXPECT_EQ(replayed.programChange(9), 9u);
    EXPECT_EQ(replayed.remembered(14), std::nullopt);
    EXPECT_FALSE(replayed.restored(200, 14));  // no Program Change sends 200
    EXPECT_FALSE(replayed.armed());
    EXPECT_TRUE(replayed.restored(9, 14));
    EXPECT_FALSE(replayed.restored(14, 14));
    EXPECT_FALSE(replayed.armed());
    EXPECT_EQ(replayed.remembered(14), std::nullopt);
}

}  // namespace

namespace {

struct FakeLog {
    std::vector<std::string> lines;
    std::vector<std::string> uris;
    LV2_URID map(const char* uri) {
        uris.push_back(uri);
        return LV2_URID(uris.size());
    }
    static int vprintf(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args) {
        char text[256];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        auto* self = static_cast<FakeLog*>(h);
        self->lines.push_back(self->uris[type - 1] + " " + text);
        return n;
    }
    static int printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = vprintf(h, type, format, args);
        va_end(args);
        return n;
    }
};

// The queue hands the sink batches of text in which a long line may be cut:
// each line reaches the host whole, as the kind of message its level says.
TEST(Lv2HostLog, LinesReachTheHostWholeWithTheirKind) {
    FakeLog fake;
    LV2_URID_Map map{&fake, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<FakeLog*>(h)->map(uri); }};
    LV2_Log_Log log{&fake, FakeLog::printf, FakeLog::vprintf};
    const HostLog host(&log, map);
    std::string carry;
    const std::string text =
        "ERROR plugin a\nWARN plugin b\nINFO program c\nDEBUG plugin d\nScanning: /x\nDEBUG cut in two\n";
    const std::size_t cut = text.size() - 6;
    HostLogs::take(host, carry, text.data(), cut);
    HostLogs::take(host, carry, text.data() + cut, text.size() - cut);
    EXPECT_EQ(fake.lines,
              (std::vector<std::string>{LV2_LOG__Error " ERROR plugin a\n", LV2_LOG__Warning " WARN plugin b\n",
                                        LV2_LOG__Note " INFO program c\n", LV2_LOG__Trace " DEBUG plugin d\n",
                                        LV2_LOG__Note " Scanning: /x\n", LV2_LOG__Trace " DEBUG cut in two\n"}));
    EXPECT_TRUE(carry.empty());
}

}  // namespace

namespace {

// What the build reads of a library patch for its preset: plain lines only.
TEST(Lv2PresetText, APatchsLinesGiveItsEntry) {
    struct Case {
        std::string text;
        std::optional<CatalogueEntry> entry;
    } const cases[] = {
        {"program.index = 12\nprogram.name = 'Major arp'\nprogram.family = \"Arpeggios\"\n",
         CatalogueEntry{0, 12, "m", true, "Major arp", "Arpeggios"}},
        {"program.index = 3  # a comment\r\nprogram.name = 'Lead'   # why\r\n",
         CatalogueEntry{0, 3, "m", true, "Lead", ""}},
        {"program.index = 0\n", CatalogueEntry{0, 0, "m", true, "", ""}},
        // Not plain literals: the module name, no family.
        {"program.index = 1\nprogram.name = NAME\nprogram.family = 'A' + 'B'\nprogram.name = 'later'\n",
         CatalogueEntry{0, 1, "m", true, "", ""}},
        {"program.index = 2\nprogram.name = 'it\\'s'\n", CatalogueEntry{0, 2, "m", true, "", ""}},
        {"program.index = 4\nprogram.name = '" + std::string(80, 'x') + "'\n",
         CatalogueEntry{0, 4, "m", true, std::string(64, 'x'), ""}},
        {"    program.index = 5\n", std::nullopt},  // inside a block: not the module's claim
        {"program.index = 256\n", std::nullopt},
        {"program.index = -1\n", std::nullopt},
        {"program.index = 2.5\n", std::nullopt},
        {"program.name = 'no index'\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(patchLines("m", c.text), c.entry);
    }
}

// Names and families as hosts read them: Turtle's quotes escaped, URIs of any module name valid.
TEST(Lv2PresetText, TheTurtleEscapesNamesAndModules) {
    const Catalogue entries{{0, 0, "00 EMPTY", false},
                            {0, 1,
                             "gl\xc3\xb6"
                             "ck chen",
                             true, "Say \"hi\" \\o/", "Bells & co"},
                            {0, 2, "plain", true}};
    const PresetTurtle turtle = presetTurtle(entries, "urn:x:plug", "urn:x:preset:");
    EXPECT_EQ(turtle.presets.find("EMPTY"), std::string::npos) << turtle.presets;
    for (const char* part :
         {"<urn:x:preset:gl%C3%B6ck%20chen>\n    a pset:Preset ;\n    lv2:appliesTo <urn:x:plug> ;\n"
          "    rdfs:label \"Say \\\"hi\\\" \\\\o/\" ;\n    pset:bank <urn:tobrelund:bank:Bells%20%26%20co> ;\n",
          "<urn:tobrelund:bank:Bells%20%26%20co>\n    a pset:Bank ;\n    rdfs:label \"Bells & co\" .\n",
          "state:state [\n        <urn:x:plug#module> \"gl\xc3\xb6"
          "ck chen\"\n    ] .\n",
          "<urn:x:preset:plain>\n    a pset:Preset ;\n    lv2:appliesTo <urn:x:plug> ;\n"
          "    rdfs:label \"plain\" ;\n    state:state"})
        EXPECT_NE(turtle.presets.find(part), std::string::npos) << part << "\n" << turtle.presets;
    EXPECT_NE(turtle.manifest.find("    rdfs:label \"plain\" ;\n    rdfs:seeAlso <presets.ttl> .\n"), std::string::npos)
        << turtle.manifest;
}

}  // namespace
