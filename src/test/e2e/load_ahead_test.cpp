// SPDX-License-Identifier: GPL-2.0-or-later
// An offline host loads the programs it will select ahead, through configure's
// "tobrelund:load": the call returns once each has loaded, so a note played at
// once after the selection, in one large block, plays it however slow its
// import; a program it cannot load is named in the message, without a hang.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int RATE = 44100;
constexpr double A4 = 2e6 / (16 * 284), A5 = 2e6 / (16 * 142);

class LoadAhead : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        // Slow to import; plays an octave up.
        home.addModule("slow",
                       "import time\ntime.sleep(0.3)\nprogram.index = 3\n"
                       "def on():\n"
                       "    A.toneflag = 1\n"
                       "    A.level = 15\n"
                       "    A.toneperiod = (note + 12).toneperiod()\n");
        // Listed by the scan, but fails at an instance's import once the mark is there.
        home.addModule("breaks",
                       "import os\nprogram.index = 5\n"
                       "if os.path.exists('" +
                           mark().string() +
                           "'): raise RuntimeError('broken')\n"
                           "def on(): pass\n");
    }
    std::filesystem::path mark() const { return home.root() / "break"; }

    // configure's message, or "" for none; freed as a host frees it.
    static std::string configure(Synth& synth, const char* key, const char* value) {
        const std::unique_ptr<char, void (*)(void*)> message{synth.dssi()->configure(synth.handle(), key, value),
                                                             std::free};
        return message ? message.get() : "";
    }

    ModulesHome home;
};

TEST_F(LoadAhead, ConfigureReturnsOnceTheProgramIsLoadedAndItsFirstNotePlaysIt) {
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    ASSERT_NE(library.descriptor()->configure, nullptr);
    Synth synth(library, RATE);
    ASSERT_TRUE(synth);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(configure(synth, "tobrelund:load", "0:3"), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "returned before the import was over";
    // Loaded already: an offline host selects it and plays at once, one block for the whole note.
    synth.dssi()->select_program(synth.handle(), 0, 3);
    const auto out = synth.render(16384, {noteOn(0, 69)}, {16384});
    EXPECT_NEAR(crossingFrequency(out, 1000, out.size(), RATE), A5, 0.5);
}

TEST_F(LoadAhead, WhatCannotLoadIsNamedAndTheInstancePlaysOn) {
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    ASSERT_NE(library.descriptor()->configure, nullptr);
    home.write(mark(), "");
    Synth synth(library, RATE);
    ASSERT_TRUE(synth);
    const struct {
        const char *key, *value, *named;
    } cases[] = {
        {"tobrelund:load", "0:99", "0:99: no such program"},
        {"tobrelund:load", "1:3", "1:3: no such program"},
        {"tobrelund:load", "0:3x 0:", "0:3x: not BANK:PROGRAM; 0:: not BANK:PROGRAM"},
        {"tobrelund:load", "0:5", "0:5: failed to load"},
        {"tobrelund:load", "0:3 0:99", "tobrelund:load: 0:99: no such program"},  // 0:3 loads
        {"other:key", "0:3", "unknown key other:key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto start = std::chrono::steady_clock::now();
        const std::string message = configure(synth, c.key, c.value);
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_EQ(configure(synth, "tobrelund:load", ""), "");
    // The failed program plays the default one; the loaded one its own.
    synth.dssi()->select_program(synth.handle(), 0, 5);
    auto out = synth.render(8192, {noteOn(0, 69)}, {8192});
    EXPECT_NEAR(crossingFrequency(out, 1000, out.size(), RATE), A4, 0.5);
    synth.render(2000, {noteOff(0, 69)});
    synth.dssi()->select_program(synth.handle(), 0, 3);
    out = synth.render(8192, {noteOn(0, 69)}, {8192});
    EXPECT_NEAR(crossingFrequency(out, 1000, out.size(), RATE), A5, 0.5);
}

}  // namespace
