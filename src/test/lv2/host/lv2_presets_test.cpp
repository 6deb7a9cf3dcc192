// SPDX-License-Identifier: GPL-2.0-or-later
// The patches as LV2 presets, as a preset menu lists them through lilv: the
// library's in the plug-in's bundle, a user's own in the bundle the plug-in
// keeps for them; applying one selects its patch, and the next note plays it.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "../../e2e/synth_fixture.h"
#include "../../host/wav_file.h"
#include "await_pitch.h"
#include "lilv_host.h"
#include "lv2_home.h"

namespace {

using Presets = std::vector<Lv2World::Preset>;

constexpr unsigned long RATE = 44100;
constexpr double A3 = 2e6 / (16 * 568);  // the chip's nearest period to 220 Hz
constexpr double A4 = 2e6 / (16 * 284);

class Lv2Presets : public testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override {
        log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    std::string takeLog() {
        std::string text = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return text;
    }
    // A square at the note (octaves 0) or an octave above it (1).
    void addSquare(const std::string& name, int index, int octaves, const std::string& naming) const {
        home.addModule(name, "program.index = " + std::to_string(index) + "\n" + naming +
                                 "\n"
                                 "def on():\n"
                                 "    A.toneflag = 1\n"
                                 "    A.level = 13\n"
                                 "    A.toneperiod = (note + " +
                                 std::to_string(12 * octaves) +
                                 ").toneperiod()\n"
                                 "def off():\n"
                                 "    A.toneflag = 0\n");
    }
    std::filesystem::path userBundle() const {
        return std::filesystem::path(home.home()) / ".lv2/tobrelund-patches.lv2";
    }

    Lv2Home home;
    std::string log;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every library module that claims a number in a plain line is a preset in the
// plug-in's bundle, labelled with its name (its module name when it gives
// none); applying one selects its module, whatever number it has.
TEST_F(Lv2Presets, TheLibrarysPatchesArePresetsThatSelectThem) {
    home.configure("modulesdir = '" TOBRELUND_EXAMPLES "'\n");
    Presets expected;
    const std::regex index("^program\\.index *= *[0-9]+", std::regex::multiline);
    const std::regex name("^program\\.name *= *'([^']*)'", std::regex::multiline);
    for (const auto& file : std::filesystem::directory_iterator(TOBRELUND_EXAMPLES)) {
        if (file.path().extension() != ".py") continue;
        const std::string text = readFile(file.path());
        if (!std::regex_search(text, index)) continue;
        std::smatch given;
        const std::string stem = file.path().stem();
        expected.push_back(
            {"urn:tobrelund:preset:library:" + stem, std::regex_search(text, given, name) ? given[1].str() : stem, ""});
    }
    ASSERT_GE(expected.size(), 9u);
    Lv2World world;
    Presets listed = world.presets();
    for (Lv2World::Preset& preset : listed) preset.bank.clear();  // the families arrive with the library's lines
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.uri < b.uri; });
    EXPECT_EQ(listed, expected);

    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    for (const char* module : {"sawbass", "pluck"}) {
        SCOPED_TRACE(module);
        synth.applyPreset(std::string("urn:tobrelund:preset:library:") + module);
        const std::string state = synth.saveState();
        EXPECT_NE(state.find(std::string("#module> \"") + module + "\""), std::string::npos) << state;
        const auto out = synth.render(8000, {midiNoteOn(0, 60)});
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
        synth.render(RATE, {midiNoteOff(0, 60)});
    }
    EXPECT_FALSE(std::filesystem::exists(userBundle()));  // the library's presets are the bundle's own
}

// A user's own patches: the plug-in keeps a preset bundle of those the
// library's presets do not name, named and banked as their modules say; a
// preset for a patch the catalogue lacks leaves the selection with one line.
TEST_F(Lv2Presets, AUsersPatchesArePresetsInTheBundleThePluginKeeps) {
    home.useModules();
    addSquare("lead", 1, 1, "program.name = 'Octave \"lead\"'\nprogram.family = 'Leads'");
    addSquare("bass", 3, 0, "");
    addSquare("pluck", 5, 1, "program.name = 'My pluck'");  // the library's preset of that name selects it
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);  // writes the bundle
        ASSERT_TRUE(synth);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(userBundle() / "manifest.ttl"));
    const auto written = std::filesystem::last_write_time(userBundle() / "presets.ttl");
    Lv2World world;
    world.loadBundle(userBundle());
    Presets mine;
    for (const Lv2World::Preset& preset : world.presets())
        if (preset.uri.rfind("urn:tobrelund:preset:patches:", 0) == 0) mine.push_back(preset);
    EXPECT_EQ(mine, (Presets{{"urn:tobrelund:preset:patches:bass", "bass", ""},
                             {"urn:tobrelund:preset:patches:lead", "Octave \"lead\"", "Leads"}}));

    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    synth.applyPreset("urn:tobrelund:preset:patches:lead");
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
    synth.applyPreset("urn:tobrelund:preset:patches:bass");
    EXPECT_TRUE(awaitPitch(synth, 57, A3));
    synth.applyPreset("urn:tobrelund:preset:library:pluck");
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
    takeLog();
    synth.applyPreset("urn:tobrelund:preset:library:sawbass");  // not in this catalogue
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
    const std::string text = takeLog();
    EXPECT_NE(text.find("WARN plugin The preset's patch 'sawbass' is not in the catalogue: keeping the selection.\n"),
              std::string::npos)
        << text;
    // The same catalogue again: nothing rewritten.
    EXPECT_EQ(std::filesystem::last_write_time(userBundle() / "presets.ttl"), written);
}

// The bundle's folder or a file in it a symbolic link: nothing is written through it.
TEST_F(Lv2Presets, TheUserBundleIsNotWrittenThroughASymbolicLink) {
    home.useModules();
    addSquare("lead", 1, 1, "");
    const std::filesystem::path elsewhere = home.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(userBundle().parent_path());
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        std::filesystem::remove_all(userBundle());
        if (folder) {
            std::filesystem::create_directory_symlink(elsewhere, userBundle());
        } else {
            std::filesystem::create_directories(userBundle());
            std::filesystem::create_symlink(elsewhere / "presets.ttl", userBundle() / "presets.ttl");
        }
        {
            Lv2World world;
            Lv2Synth synth(world, RATE);
            ASSERT_TRUE(synth);
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        const std::string text = takeLog();
        EXPECT_NE(text.find("ERROR plugin The user presets' folder " + userBundle().string() +
                            " or a file in it is a symbolic link: not writing there.\n"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
