// SPDX-License-Identifier: GPL-2.0-or-later
// What the plug-in writes while a host drives it: a host that connects its
// ports before every block does not make a line each time, and the log level
// (the configuration's, or the environment's for one run) leaves out the lines
// below it.
#include <stdlib.h>

#include "home_fixture.h"
#include "synth_fixture.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The log of a library loaded with configuration, playing a note in blocks that each connect every port again.
std::string logOfASession(const std::string& configuration) {
    const FixtureHome home;
    home.configure(configuration);
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        Synth synth(library, 44100);
        float alpha = 0, beta = 0;
        std::vector<float> out(256);
        const LADSPA_Descriptor* ladspa = synth.dssi()->LADSPA_Plugin;
        for (int block = 0; block < 50; ++block) {
            ladspa->connect_port(synth.handle(), 0, out.data());
            ladspa->connect_port(synth.handle(), 1, &alpha);
            ladspa->connect_port(synth.handle(), 2, block < 25 ? &beta : &alpha);
            std::vector<snd_seq_event_t> events;
            if (block == 0) events.push_back(noteOn(0, 69));
            synth.dssi()->run_synth(synth.handle(), 256, events.data(), events.size());
        }
    }
    return testing::internal::GetCapturedStderr();
}

TEST(Quiet, APortConnectedAgainToTheSamePlaceIsNotLogged) {
    const std::string log = logOfASession("");
    // The fixture's connections, this test's first ones and the move of beta at block 25.
    EXPECT_EQ(count(log, "DEBUG plugin LADSPA: connect_port(0)\n"), 2u) << log;
    EXPECT_EQ(count(log, "DEBUG plugin LADSPA: connect_port(1)\n"), 2u) << log;
    EXPECT_EQ(count(log, "DEBUG plugin LADSPA: connect_port(2)\n"), 3u) << log;
}

TEST(Quiet, TheConfiguredLevelLeavesOutTheLinesBelowIt) {
    // From the first line on, those written before the file was read too; what
    // the level lets through keeps its place.
    const std::string log = logOfASession(
        "import sys\nprint('from the script', file=sys.stderr)\n"
        "loglevel = 'warn'\nuniqueid = 'not a number'\n");
    EXPECT_EQ(log, "from the script\nWARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n");
}

TEST(Quiet, TheEnvironmentOverridesTheConfigurationForOneRun) {
    setenv("TOBRELUND_LOGLEVEL", "error", 1);
    const std::string quiet = logOfASession("loglevel = 'debug'\nuniqueid = 'not a number'\n");
    unsetenv("TOBRELUND_LOGLEVEL");
    EXPECT_EQ(quiet, "");
    const std::string loud = logOfASession("loglevel = 'debug'\nuniqueid = 'not a number'\n");
    EXPECT_EQ(count(loud, "WARN config uniqueid is not a number"), 1u) << loud;
    EXPECT_GT(count(loud, "DEBUG "), 0u) << loud;
}

}  // namespace
