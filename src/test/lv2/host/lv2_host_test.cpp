// SPDX-License-Identifier: GPL-2.0-or-later
// The LV2 plug-in through lilv, as a host drives it: pitch, Program Change at
// its frame, the programs extension and MIDNAM over the catalogue, a saved
// state brought back, the notifications of a changed catalogue, where the
// configuration is found, and the same output as the DSSI plug-in's.

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "../../e2e/synth_fixture.h"
#include "../../host/wav_file.h"
#include "await_pitch.h"
#include "lilv_host.h"
#include "lv2_home.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr unsigned long RATE = 44100;
constexpr double A4 = 2e6 / (16 * 284);  // the chip's nearest period to 440 Hz
constexpr double A5 = 2e6 / (16 * 142);

class Lv2 : public testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override {
        log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    // Index 1: a square an octave above the note.
    void addOctaveUp(const std::string& name = "octave", int index = 1) const {
        home.addModule(name, "program.index = " + std::to_string(index) +
                                 "\n"
                                 "def on():\n"
                                 "    A.toneflag = 1\n"
                                 "    A.level = 13\n"
                                 "    A.toneperiod = (note + 12).toneperiod()\n"
                                 "def off():\n"
                                 "    A.toneflag = 0\n");
    }

    Lv2Home home;
    std::string log;
};

double pitch(const std::vector<float>& out, size_t from, size_t to) {
    return crossingFrequency(out, from, to, int(RATE));
}

TEST_F(Lv2, PlaysANoteAtItsPitch) {
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    const auto out = synth.render(RATE / 2, {midiNoteOn(0, 69), midiNoteOff(RATE / 4, 69)});
    EXPECT_NEAR(pitch(out, 1000, RATE / 4), A4, 0.5);
    // A note-on at velocity 0 ends the note as a note-off does.
    Lv2Synth fresh(world, RATE);
    EXPECT_EQ(fresh.render(RATE / 2, {midiNoteOn(0, 69), {RATE / 4, {0x95, 69, 0}}}), out);
}

// Renders on fresh instances until the module program has loaded by frame
// 600, where the note that plays it starts; an instance's history is then the
// same in every build. Waits a little longer before each attempt.
template <class Render>
std::vector<float> renderLoaded(Render render, double hz) {
    for (int attempt = 1; attempt <= 25; ++attempt) {
        const std::vector<float> out = render(std::chrono::milliseconds(20 * attempt));
        if (out.size() > 2000 && std::abs(pitch(out, 1600, out.size()) - hz) < 0.5) return out;
    }
    ADD_FAILURE() << "the module program never played at " << hz << " Hz";
    return {};
}

// A Program Change takes effect from its own frame: the note at the same frame
// after it plays the new program, exactly as the DSSI plug-in plays it after a
// selection before the block; one frame later it does not.
TEST_F(Lv2, AProgramChangeSwitchesAtItsFrame) {
    home.useModules();
    addOctaveUp();
    const size_t FRAMES = 512 + RATE / 4;
    std::vector<float> dssi;
    {
        const PluginLibrary library;
        dssi = renderLoaded(
            [&](std::chrono::milliseconds wait) {
                Synth synth(library, RATE);
                std::this_thread::sleep_for(wait);
                std::vector<float> out = synth.render(512, {noteOn(0, 69), noteOff(500, 69)});
                synth.dssi()->select_program(synth.handle(), 0, 1);
                const std::vector<float> rest = synth.render(FRAMES - 512, {noteOn(88, 69)});
                out.insert(out.end(), rest.begin(), rest.end());
                return out;
            },
            A5);
    }
    Lv2World world;
    // Bank select 0/0, then the change at frame 600, mid-block, just before the note.
    const std::vector<MidiAt> events{midiController(0, 0, 0), midiController(0, 32, 0), midiNoteOn(0, 69),
                                     midiNoteOff(500, 69),    midiProgram(600, 1),      midiNoteOn(600, 69)};
    const std::vector<float> lv2 = renderLoaded(
        [&](std::chrono::milliseconds wait) {
            Lv2Synth synth(world, RATE);
            std::this_thread::sleep_for(wait);
            return synth.render(FRAMES, events);
        },
        A5);
    EXPECT_EQ(lv2, dssi);
    std::vector<MidiAt> late = events;
    late[4].frame = 601;
    std::swap(late[4], late[5]);
    Lv2Synth synth(world, RATE);
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(pitch(synth.render(FRAMES, late), 1600, FRAMES), A4, 0.5);
}

// Plays a note on the DSSI plug-in until it sounds at hz.
bool awaitDssiPitch(Synth& synth, unsigned char note, double hz) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const auto out = synth.render(4410, {noteOn(0, note)});
        synth.render(2000, {noteOff(0, note)});
        if (std::abs(pitch(out, 1000, 4410) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A host of both formats (Carla, Qtractor) has both builds loaded at once:
// each plays its Python patch, the one left plays on when the other unloads,
// and the other loaded again shares Python as before.
TEST_F(Lv2, BesideTheDssiBuildBothPlayTheirPatches) {
    home.useModules();
    addOctaveUp();
    auto library = std::make_unique<PluginLibrary>();
    auto dssi = std::make_unique<Synth>(*library, RATE);
    dssi->dssi()->select_program(dssi->handle(), 0, 1);
    EXPECT_TRUE(awaitDssiPitch(*dssi, 69, A5));
    Lv2World world;
    const auto lv2Plays = [&] {
        Lv2Synth synth(world, RATE);
        synth.render(16, {midiProgram(0, 1)});
        return awaitPitch(synth, 69, A5);
    };
    EXPECT_TRUE(lv2Plays());
    Lv2Synth lv2(world, RATE);  // keeps the LV2 build loaded
    dssi.reset();
    library.reset();
    EXPECT_TRUE(lv2Plays());
    library = std::make_unique<PluginLibrary>();
    dssi = std::make_unique<Synth>(*library, RATE);
    dssi->dssi()->select_program(dssi->handle(), 0, 1);
    EXPECT_TRUE(awaitDssiPitch(*dssi, 69, A5));
    EXPECT_TRUE(lv2Plays());
}

TEST_F(Lv2, TheProgramsExtensionAndMidnamListTheCatalogue) {
    home.useModules();
    addOctaveUp("lead", 1);
    addOctaveUp("bass", 3);
    std::ofstream(home.modules() / "bass.py", std::ios::app) << "program.name = 'Low one'\nprogram.family = 'Basses'\n";
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth.programList(), (Names{"0:0 00 EMPTY", "0:1 lead", "0:2 02 EMPTY", "0:3 Low one"}));
    const std::string doc = synth.midnam();
    EXPECT_NE(doc.find("<Patch Number=\"1\" Name=\"lead\" ProgramChange=\"1\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<Patch Number=\"3\" Name=\"Basses: Low one\" ProgramChange=\"3\"/>"), std::string::npos) << doc;
    // Selecting through the extension plays the program.
    synth.selectProgram(0, 3);
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
}

// A program is loaded only once selected, and an offline host that selects it
// and plays a note at once hears that note on it: through the programs
// extension before the block, and by a Program Change at the note's own frame.
TEST_F(Lv2, AProgramSelectedAndPlayedAtOncePlaysItsFirstNote) {
    home.useModules();
    for (int k = 0; k < 16; ++k) addOctaveUp("p" + std::to_string(k), k);
    Lv2World world;
    {
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.selectProgram(0, 9);
        EXPECT_NEAR(pitch(synth.render(4410, {midiNoteOn(0, 57)}), 1000, 4410), A4, 0.5);
    }
    Lv2Synth synth(world, RATE);
    const auto out = synth.render(
        4410, {midiController(0, 0, 0), midiController(0, 32, 0), midiProgram(300, 11), midiNoteOn(300, 57)});
    EXPECT_NEAR(pitch(out, 1300, 4410), A4, 0.5);
}

// A host that remembers a track's Program Change sends it again after the
// state was restored (Ardour's Restore Patch): when the module was renumbered
// meanwhile, that number still plays the saved module, in this session and,
// through the state saved next, in the one after; after a note, it is the
// number's own program again.
TEST_F(Lv2, AHostsReplayedProgramChangeAfterARestorePlaysTheSavedModule) {
    home.useModules();
    addOctaveUp("lead", 2);
    std::string saved;
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.render(256, {midiProgram(0, 2)});
        saved = synth.saveState();
    }
    std::filesystem::remove(home.modules() / "lead.py");
    addOctaveUp("lead", 4);
    const auto replay = [&](Lv2Synth& synth, const std::string& state) {
        synth.restoreState(state);
        synth.render(256, {midiController(0, 0, 0), midiController(0, 32, 0), midiProgram(0, 2)});
    };
    Lv2World world;
    std::string again;
    {
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        replay(synth, saved);
        EXPECT_TRUE(awaitPitch(synth, 57, A4));  // the module, an octave up
        again = synth.saveState();
        EXPECT_NE(again.find("#program> \"4\""), std::string::npos) << again;
        EXPECT_NE(again.find("#hostProgram> \"2\""), std::string::npos) << again;
        synth.render(256, {midiProgram(0, 2)});  // after the note: program 2, empty now
        EXPECT_TRUE(awaitPitch(synth, 57, A4 / 2));
        EXPECT_EQ(synth.saveState().find("#hostProgram>"), std::string::npos);
    }
    {
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        replay(synth, again);
        EXPECT_TRUE(awaitPitch(synth, 57, A4));
        EXPECT_EQ(synth.saveState(), again);
    }
    {
        // A host that selects through the programs extension is not second-guessed.
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.restoreState(again);
        synth.selectProgram(0, 2);
        synth.render(256, {midiProgram(0, 2)});
        EXPECT_TRUE(awaitPitch(synth, 57, A4 / 2));
    }
}

// A host may read a program's name on one control thread while another asks
// for the list, the MIDNAM document or the state: the names it was handed stay
// valid (ASan and TSan see a name freed under a reader), and so does one read
// before the catalogue changed.
TEST_F(Lv2, ProgramNamesStayValidWhileOtherThreadsReadTheList) {
    home.useModules();
    addOctaveUp("lead", 1);
    addOctaveUp("bass", 3);
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    const Names expected{"0:0 00 EMPTY", "0:1 lead", "0:2 02 EMPTY", "0:3 bass"};
    ASSERT_EQ(synth.programList(), expected);
    const LV2_Programs_Interface* programs = synth.programs();
    LV2_Handle handle = lilv_instance_get_handle(synth.instance());
    const char* before = programs->get_program(handle, 1)->name;
    std::atomic<int> wrong{0};
    auto reader = [&] {
        for (int round = 0; round < 300; ++round)
            for (uint32_t i = 0; const LV2_Program_Descriptor* p = programs->get_program(handle, i); ++i)
                if (i >= expected.size() ||
                    expected[i] != std::to_string(p->bank) + ":" + std::to_string(p->program) + " " + p->name)
                    ++wrong;
    };
    std::thread first(reader), second(reader);
    std::thread others([&] {
        for (int round = 0; round < 30; ++round) {
            if (synth.midnam().empty()) ++wrong;
            synth.selectProgram(0, 3);
            if (synth.saveState().find("\"bass\"") == std::string::npos) ++wrong;
        }
    });
    first.join();
    second.join();
    others.join();
    EXPECT_EQ(wrong.load(), 0);
    // Renumbered: the list follows, and the name read before still reads.
    std::filesystem::remove(home.modules() / "lead.py");
    addOctaveUp("lead", 2);
    synth.catalogueChanged();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         synth.programList() != Names{"0:0 00 EMPTY", "0:1 01 EMPTY", "0:2 lead", "0:3 bass"} &&
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(synth.programList(), (Names{"0:0 00 EMPTY", "0:1 01 EMPTY", "0:2 lead", "0:3 bass"}));
    EXPECT_STREQ(before, "lead");
}

// A state names the program and its module; restored in a new session, it
// selects the module by name when the user renumbered it meanwhile.
TEST_F(Lv2, AStateSavedAndRestoredSelectsTheSameProgram) {
    home.useModules();
    addOctaveUp("lead", 2);
    std::string saved;
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.selectProgram(0, 2);
        saved = synth.saveState();
    }
    EXPECT_NE(saved.find("\"lead\""), std::string::npos) << saved;
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.restoreState(saved);
        EXPECT_TRUE(awaitPitch(synth, 57, A4));
        EXPECT_EQ(synth.saveState(), saved);  // nothing lost on the way
    }
    // Renumbered between sessions: the module is found at its new number.
    std::filesystem::remove(home.modules() / "lead.py");
    addOctaveUp("lead", 4);
    addOctaveUp("other", 2);
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.restoreState(saved);
        EXPECT_NE(synth.saveState().find("#program> \"4\""), std::string::npos) << synth.saveState();
    }
    const std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_NE(text.find("INFO plugin The saved program 'lead' was number 2 and is now 4: selecting it by its name.\n"),
              std::string::npos)
        << text;
}

// An offline host that restores a state and renders at once, in one large
// block, hears the restored patch from its first note, however slow its import.
TEST_F(Lv2, ARestoredProgramPlaysFromTheFirstNoteOfAnOfflineRender) {
    home.useModules();
    home.addModule("slow",
                   "import time\ntime.sleep(1.0)\nprogram.index = 2\n"
                   "def on():\n    A.toneflag, A.level = 1, 13\n    A.toneperiod = (note + 12).toneperiod()\n"
                   "def off():\n    A.toneflag = 0\n");
    std::string saved;
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.selectProgram(0, 2);
        saved = synth.saveState();
    }
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    synth.restoreState(saved);
    const auto out = synth.render(16384, {midiNoteOn(0, 57)});
    EXPECT_NEAR(crossingFrequency(out, 1000, 16384, int(RATE)), A4, 0.5);
}

// A run of zero frames brings events as any other: a note-off ends the note
// and a program change selects, as at the next block's first frame.
TEST_F(Lv2, AZeroLengthRunAppliesItsEvents) {
    home.useModules();
    addOctaveUp();
    Lv2World world;
    Lv2Synth zero(world, RATE), next(world, RATE), held(world, RATE);
    ASSERT_TRUE(zero && next && held);
    std::vector<float> out = zero.render(4410, {midiNoteOn(0, 69)});
    ASSERT_TRUE(zero.fill({midiNoteOff(7, 69)}));  // a frame past the block is its only frame
    zero.run(0);
    const std::vector<float> rest = zero.render(4410, {});
    out.insert(out.end(), rest.begin(), rest.end());
    std::vector<float> expected = next.render(4410, {midiNoteOn(0, 69)});
    const std::vector<float> released = next.render(4410, {midiNoteOff(0, 69)});
    expected.insert(expected.end(), released.begin(), released.end());
    EXPECT_EQ(out, expected);
    held.render(4410, {midiNoteOn(0, 69)});
    EXPECT_NE(held.render(4410, {}), released);  // the note would have sounded on
    // A program change, and the notes after it play the program.
    ASSERT_TRUE(zero.fill({midiController(0, 0, 0), midiController(0, 32, 0), midiProgram(0, 1)}));
    zero.run(0);
    EXPECT_TRUE(awaitPitch(zero, 57, A4));
}

// The host's rate is checked as the host tells it, before it is rounded to
// whole hertz; a refused one is named as told.
TEST_F(Lv2, ARateIsCheckedBeforeItIsRounded) {
    Lv2World world;
    struct Case {
        double rate;
        const char* told;  // nullptr: served
    };
    const Case cases[] = {{249999.6, "249999.6"}, {250000, "250000"}, {999.6, "999.6"},   {std::nan(""), "nan"},
                          {-44100, "-44100"},     {1e300, "1e+300"},  {44100.4, nullptr}, {1000, nullptr}};
    for (const Case& c : cases) {
        Lv2Synth synth(world, c.rate);
        EXPECT_EQ(bool(synth), !c.told) << c.rate;
        if (!c.told) continue;
        const std::string text = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_NE(text.find(std::string("ERROR plugin The sample rate ") + c.told +
                            " Hz is not between 1000 Hz and the naive rate 250000 Hz: cannot instantiate.\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Host rate"), std::string::npos) << text;  // nothing of an instance was built
    }
}

// Whatever a state's module name holds, its log line is one short line.
TEST_F(Lv2, ARestoredModuleNameIsLoggedAsAnExcerpt) {
    home.useModules();
    addOctaveUp();
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    std::string junk(100000, 'j');
    junk.replace(10, 4, "\n%s\x01");
    const auto integer = [](std::int32_t value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const std::string uri = TOBRELUND_LV2_URI;
    for (const std::int32_t program : {9, 0}) {  // no such program; one that is not the module
        EXPECT_EQ(synth.restoreProperties(
                      {{uri + "#program", LV2_ATOM__Int, integer(program)}, {uri + "#module", LV2_ATOM__String, junk}}),
                  program ? LV2_STATE_ERR_NO_PROPERTY : LV2_STATE_SUCCESS);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const std::string excerpt = "'jjjjjjjjjj\\x0a%s\\x01" + std::string(64 - 14, 'j') + "... (100000 bytes)'";
    EXPECT_NE(text.find("WARN plugin The saved program 0:9 (" + excerpt +
                        ") is not in the catalogue: keeping the selection.\n"),
              std::string::npos)
        << text.substr(0, 2000);
    EXPECT_NE(text.find("WARN plugin The saved program " + excerpt + " is gone: selecting number 0, now '00 EMPTY'.\n"),
              std::string::npos)
        << text.substr(0, 2000);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
}

// A changed catalogue reaches the host as each extension asks: MIDNAM's update
// from the next block, program_changed(-1) from the worker when the host has
// one, else at once from the thread that learnt of the change.
TEST_F(Lv2, AChangedCatalogueNotifiesTheHost) {
    Lv2World world;
    {
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
        synth.catalogueChanged();
        EXPECT_TRUE(synth.programChanges().empty());
        EXPECT_EQ(synth.midnamUpdates(), 0);
        synth.render(256, {});
        EXPECT_EQ(synth.midnamUpdates(), 1);
        EXPECT_TRUE(synth.programChanges().empty());  // never from the audio thread
        EXPECT_EQ(synth.runWork(), 1);
        EXPECT_EQ(synth.programChanges(), std::vector<int32_t>{-1});
        synth.render(256, {});
        EXPECT_EQ(synth.midnamUpdates(), 1);  // once a change
        EXPECT_EQ(synth.pendingWork(), 0);
    }
    {
        Lv2Synth synth(world, RATE, {.worker = false});
        ASSERT_TRUE(synth);
        synth.catalogueChanged();
        EXPECT_EQ(synth.programChanges(), std::vector<int32_t>{-1});
        synth.render(256, {});
        EXPECT_EQ(synth.midnamUpdates(), 1);
    }
    {
        // A host that offers neither is told nothing, and nothing breaks.
        Lv2Synth synth(world, RATE, {.worker = false, .programsHost = false, .midnam = false});
        ASSERT_TRUE(synth);
        synth.catalogueChanged();
        synth.render(256, {midiNoteOn(0, 69)});
    }
}

// The program list follows the modules folder while the host runs: a module
// written meanwhile, and one that failed at the start and is mended, appear
// without a restart, and the host is told each time.
TEST_F(Lv2, AModuleWrittenWhileItRunsAppearsInTheList) {
    home.useModules();
    addOctaveUp("lead", 0);
    home.write(home.modules() / "broken.py", "from tobrelund import *\nprogram.index = (\n");
    Lv2World world;
    Lv2Synth synth(world, RATE);
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth.programList(), (Names{"0:0 lead"}));
    // Blocks go on as a host's do; the worker runs after them.
    auto awaitList = [&](const Names& expected, size_t changes) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            synth.render(256, {});
            synth.runWork();
            if (synth.programChanges().size() >= changes && synth.programList() == expected) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    addOctaveUp("fresh", 2);
    EXPECT_TRUE(awaitList({"0:0 lead", "0:1 01 EMPTY", "0:2 fresh"}, 1)) << testing::PrintToString(synth.programList());
    EXPECT_EQ(synth.programChanges().front(), -1);
    EXPECT_GE(synth.midnamUpdates(), 1);
    EXPECT_NE(synth.midnam().find("Name=\"fresh\""), std::string::npos);
    addOctaveUp("broken", 1);
    EXPECT_TRUE(awaitList({"0:0 lead", "0:1 broken", "0:2 fresh"}, 2)) << testing::PrintToString(synth.programList());
    // The new program plays.
    synth.selectProgram(0, 2);
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
}

// A save that breaks a module that plays leaves it playing: the last version
// that loaded keeps its number and name in the list, the error reaches the
// host's log once for all instances, and the mended file loads as any edit.
TEST_F(Lv2, ABrokenSaveKeepsTheLastGoodVersionPlaying) {
    home.useModules();
    addOctaveUp("bell", 9);
    Lv2World world;
    Lv2Synth synth(world, RATE, {.log = true});
    Lv2Synth other(world, RATE, {.log = true});
    ASSERT_TRUE(synth && other);
    const Names listed = synth.programList();
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.back(), "0:9 bell");
    synth.selectProgram(0, 9);
    ASSERT_TRUE(awaitPitch(synth, 57, A4));
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (Lv2Synth* one : {&synth, &other})
            for (const std::string& line : one->logged()) n += line.find(text) != std::string::npos;
        return n;
    };
    home.addModule("bell", "program.index = 9\ndef on()\n    A.level = 13\n");
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !count("[bell] Failed to load module.") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2500ms);  // more looks of the watcher, and the loaders' passes
    synth.render(256, {});
    synth.runWork();
    EXPECT_EQ(synth.programList(), listed);
    EXPECT_TRUE(synth.programChanges().empty());
    EXPECT_TRUE(awaitPitch(synth, 57, A4));
    EXPECT_EQ(count("[bell] Failed to load module."), 1u) << testing::PrintToString(synth.logged());
    EXPECT_EQ(count("SyntaxError"), 1u) << testing::PrintToString(synth.logged());
    EXPECT_EQ(count("Failed to reload module"), 0u) << testing::PrintToString(synth.logged());
    {
        // An instance made meanwhile plays the version the list shows too.
        Lv2Synth late(world, RATE);
        ASSERT_TRUE(late);
        late.selectProgram(0, 9);
        EXPECT_TRUE(awaitPitch(late, 57, A4));
    }
    // Mended, an octave higher: picked up as any edit.
    home.addModule("bell",
                   "program.index = 9\n"
                   "def on():\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 13\n"
                   "    A.toneperiod = (note + 24).toneperiod()\n");
    EXPECT_TRUE(awaitPitch(synth, 57, A5));
    EXPECT_EQ(synth.programList(), listed);
}

// With the host's log feature the lines go to the host's log, as messages of
// the kind their level says, while the instance lives; then to standard error again.
TEST_F(Lv2, TheLinesGoToTheHostsLogWhenItHasOne) {
    home.configure("loglevel = 'debug'\n");
    Lv2World world;
    {
        Lv2Synth synth(world, RATE, {.log = true});
        ASSERT_TRUE(synth);
        synth.restoreState(synth.saveState());
        synth.selectProgram(7, 0);  // a debug line, and no such bank
        const auto logged = synth.logged();
        const auto has = [&](const std::string& line) {
            return std::find(logged.begin(), logged.end(), line) != logged.end();
        };
        EXPECT_TRUE(has(LV2_LOG__Trace " DEBUG plugin LV2: activate\n")) << testing::PrintToString(logged);
        EXPECT_TRUE(has(LV2_LOG__Trace " DEBUG plugin LV2: select_program(7, 0)\n")) << testing::PrintToString(logged);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(text.find("LV2: select_program(7, 0)"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG plugin Cleaned up.\n"), std::string::npos) << text;  // after the log went
}

// Where the LV2 build looks for libtobrelund.py: LV2_PATH's directories, the bundle, then ~/.dssi.
TEST_F(Lv2, TheConfigurationIsSearchedOnLv2PathThenInTheBundleThenInDotDssi) {
    const auto second = home.root() / "second";
    setenv("LV2_PATH", ((home.root() / "first").string() + ":" + second.string()).c_str(), 1);
    home.write(home.root() / "home" / ".dssi" / "libtobrelund.py", "loglevel = 'info'\n");
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
        ASSERT_TRUE(synth);
    }
    std::string text = testing::internal::GetCapturedStderr();
    const std::string bundle = std::filesystem::canonical(TOBRELUND_LV2_BUNDLE).string();
    const std::string expected =
        "Scanning: " + (home.root() / "first").string() + "\nINFO config Scanning: " + second.string() +
        "\nINFO config Scanning: " + bundle + "\nINFO config Scanning: " + (home.root() / "home" / ".dssi").string() +
        "\nINFO config Reading config: " + (home.root() / "home" / ".dssi" / "libtobrelund.py").string() + "\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The first found wins.
    testing::internal::CaptureStderr();
    home.write(second / "libtobrelund.py", "loglevel = 'info'\n");
    {
        Lv2World world;
        Lv2Synth synth(world, RATE);
    }
    text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Reading config: " + (second / "libtobrelund.py").string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Scanning: " + bundle), std::string::npos) << text;
    testing::internal::CaptureStderr();
}

// The same notes and controllers (sustain and the channel mode messages among
// them) give the same samples through either plug-in, whatever the LV2 host's
// block lengths (longer ones than the synthesiser's buffers are split) and
// however many events a block brings (more than the room for them split the
// block at an event's frame); AProgramChangeSwitchesAtItsFrame compares a
// module program's.
TEST_F(Lv2, PlaysBitForBitAsTheDssiPlugin) {
    const unsigned NOTE_AT = 300, BEND_AT = 9000, CC_AT = 15000, BURST_AT = 20000, OFF_AT = 30000, SECOND_AT = 40000;
    const size_t FRAMES = 60000;
    std::vector<snd_seq_event_t> alsa{noteOn(NOTE_AT, 60, 90), controlEvent(SND_SEQ_EVENT_PITCHBEND, BEND_AT, 0, 2000),
                                      controlEvent(SND_SEQ_EVENT_CONTROLLER, CC_AT, 1, 100),
                                      controlEvent(SND_SEQ_EVENT_CHANPRESS, CC_AT + 5, 0, 64)};
    std::vector<MidiAt> events{
        midiNoteOn(NOTE_AT, 60, 90), midiBend(BEND_AT, 2000), midiController(CC_AT, 1, 100), {CC_AT + 5, {0xd0, 64}}};
    // Three events a frame for 300 frames, far more than a block of 256 has
    // room for: a note-on every 5 frames, pitch bends between them.
    for (unsigned i = 0; i < 900; ++i) {
        const unsigned frame = BURST_AT + i / 3;
        if (i % 15 == 0) {
            const unsigned char note = (unsigned char)(48 + i / 15 % 24);
            alsa.push_back(noteOn(frame, note, 100));
            events.push_back(midiNoteOn(frame, note, 100));
        } else {
            const int bend = int(i * 37 % 16384) - 8192;
            alsa.push_back(controlEvent(SND_SEQ_EVENT_PITCHBEND, frame, 0, bend));
            events.push_back(midiBend(frame, bend));
        }
    }
    alsa.insert(alsa.end(), {noteOff(OFF_AT, 60), noteOn(SECOND_AT, 64, 127)});
    events.insert(events.end(), {midiNoteOff(OFF_AT, 60), midiNoteOn(SECOND_AT, 64, 127)});
    // The sustain pedal holds a released note; All Notes Off ends the next one.
    const std::pair<unsigned, std::vector<std::uint8_t>> tail[] = {{41000, {0xb0, 64, 127}}, {42000, {0x80, 64, 0}},
                                                                   {45000, {0xb0, 64, 0}},   {50000, {0x90, 67, 100}},
                                                                   {52000, {0xb0, 123, 0}},  {54000, {0x90, 69, 80}}};
    for (const auto& [frame, bytes] : tail) {
        events.push_back({frame, bytes});
        alsa.push_back(bytes[0] == 0xb0   ? controlEvent(SND_SEQ_EVENT_CONTROLLER, frame, bytes[1], bytes[2])
                       : bytes[0] == 0x90 ? noteOn(frame, bytes[1], bytes[2])
                                          : noteOff(frame, bytes[1]));
    }
    struct Case {
        std::vector<unsigned> blocks;
        std::int32_t maxBlock;  // 0: a host that promised no bound
    };
    const Case cases[] = {{{256}, 4096}, {{256}, 256}, {{5000, 17, 1}, 0}, {{8192}, 0}};
    std::vector<float> dssi, soundOff;
    // All Sound Off during a note, in blocks as the DSSI host gives them: after it
    // the synthesiser's output depends on where its blocks fall, which splitting would move.
    const unsigned SOUND_OFF_AT = 56000;
    {
        const PluginLibrary library;
        Synth synth(library, RATE);
        ASSERT_TRUE(synth);
        dssi = synth.render(FRAMES, alsa);
        Synth other(library, RATE);
        alsa.push_back(controlEvent(SND_SEQ_EVENT_CONTROLLER, SOUND_OFF_AT, 120, 0));
        soundOff = other.render(FRAMES, alsa);
    }
    ASSERT_NE(soundOff, dssi);  // it silenced the note
    Lv2World world;
    for (const Case& c : cases) {
        Lv2Synth synth(world, RATE, {.maxBlock = c.maxBlock});
        ASSERT_TRUE(synth);
        EXPECT_EQ(synth.render(FRAMES, events, c.blocks), dssi)
            << "blocks of " << c.blocks[0] << ", bound " << c.maxBlock;
    }
    events.push_back(midiController(SOUND_OFF_AT, 120, 0));
    Lv2Synth synth(world, RATE);
    EXPECT_EQ(synth.render(FRAMES, events), soundOff);
}

}  // namespace
