// SPDX-License-Identifier: GPL-2.0-or-later
// A module that failed at the scan, fixed while the host runs, through the
// plug-in: it plays where the catalogue left its index EMPTY, and only there.
#include <chrono>
#include <iostream>
#include <thread>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr int HIGH_PERIOD = 50, FIXED_PERIOD = 100, EDITED_PERIOD = 200;

// A patch that claims index and plays the tone period given, whatever the note.
std::string fixedPeriod(int index, int period) {
    return "program.index = " + std::to_string(index) + "\ndef on():\n    A.toneflag, A.level, A.toneperiod = 1, 15, " +
           std::to_string(period) + "\n";
}

double pitchOf(int period) { return 2e6 / (16.0 * period); }

// Selects the program, plays a note for a tenth of a second and measures its pitch. The release is
// rendered too, so that the next call starts a new note instead of adding to a held one.
double programPitch(Synth& synth, unsigned long program) {
    synth.dssi()->select_program(synth.handle(), 0, program);
    const auto out = synth.render(4410, {noteOn(0, 60)});
    synth.render(2000, {noteOff(0, 60)});
    return crossingFrequency(out, 1000, 4410, int(RATE));
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Starts each test with one good module at index 2 and one that cannot be compiled, so the
// catalogue has three programs, 0 to 2. Standard error is captured from SetUp to TearDown; a
// test's library and synth are locals of its body, so their closing lines are still caught.
class FixedModule : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        home.addModule("high", fixedPeriod(2, HIGH_PERIOD));  // leaves 00 and 01 EMPTY
        // The unclosed parenthesis is a syntax error, so the module fails as a whole and its claim
        // to index 1 never takes effect.
        home.addModule("bell", "program.index = 1\ndef on(:\n");
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        log += testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    // Only one capture can be open at a time, so the old one is closed and a new one begun. Until
    // this has run, log lacks whatever was written since the last call.
    void takeLog() {
        log += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
    }
    // Whether the log holds part, read once, after the loader has had its passes: a capture taken again and
    // again loses the lines written while it is swapped.
    bool awaitLog(const std::string& part, std::chrono::seconds within = 4s) {
        std::this_thread::sleep_for(within);
        takeLog();
        return log.find(part) != std::string::npos;
    }
    // Plays program until it sounds at period's pitch.
    bool awaitPeriod(Synth& synth, unsigned long program, int period) {
        // Each try plays a fresh note, as a module reloaded meanwhile is heard from a new note on.
        // The deadline is checked only between tries, so the last one may end after it.
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (std::abs(programPitch(synth, program) - pitchOf(period)) < 0.5) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    ModulesHome home;
    std::string log;
};

TEST_F(FixedModule, PlaysAtTheEmptyIndexItClaimsAndReloadsAtLaterEdits) {
    const PluginLibrary library;
    Synth synth(library, RATE);
    const double defaultPitch = programPitch(synth, 1);

    home.addModule("bell", fixedPeriod(1, FIXED_PERIOD));
    EXPECT_TRUE(awaitPeriod(synth, 1, FIXED_PERIOD))
        << "still " << programPitch(synth, 1) << " Hz, not " << defaultPitch;
    home.addModule("bell", fixedPeriod(1, EDITED_PERIOD));
    EXPECT_TRUE(awaitPeriod(synth, 1, EDITED_PERIOD));
    // Program 2 loads when first selected: under load its first note may come before it.
    EXPECT_TRUE(awaitPeriod(synth, 2, HIGH_PERIOD));
    takeLog();
    EXPECT_EQ(count(log,
                    "INFO program [bell] Loaded after its fix: plays as program 1; DSSI hosts show its name "
                    "after they load the plug-in again.\n"),
              1u);
}

TEST_F(FixedModule, ClaimingAnIndexItCannotHaveSaysWhyAndChangesNothing) {
    const struct {
        int index;
        const char* line;
    } cases[] = {
        {2, "WARN program [bell] Loaded after its fix, but cannot play: program index 2 already taken by high.\n"},
        {9,
         "WARN program [bell] Loaded after its fix, but cannot play: program 9 lies beyond the 3 programs DSSI "
         "hosts were given; it plays once they load the plug-in again.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        home.addModule("bell", "program.index = 1\ndef on(:\n");
        log.clear();
        const PluginLibrary library;
        Synth synth(library, RATE);
        const double defaultPitch = programPitch(synth, 1);
        home.addModule("bell", fixedPeriod(c.index, FIXED_PERIOD));
        ASSERT_TRUE(awaitLog(c.line));
        EXPECT_NEAR(programPitch(synth, 1), defaultPitch, 0.5);
        EXPECT_TRUE(awaitPeriod(synth, 2, HIGH_PERIOD));
        EXPECT_EQ(count(log, "Loaded after its fix"), 1u);
    }
}

}  // namespace
