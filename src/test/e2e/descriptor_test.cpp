// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "home_fixture.h"
#include "synth_fixture.h"

namespace {

// Checks the built plug-in from outside, as a host or a command-line tool meets it: the
// descriptor's fields and port tables, the symbols it exports, what stays in memory after
// unloading, and the listing that dssi_analyse_plugin prints. Two tests load the library
// in-process, with stderr captured around its whole lifetime; the other two run shell commands
// through this helper and search the text they print.
std::string runCommand(const std::string& command) {
    std::string out;
    // The deleter runs pclose on return, which waits for the command to end. Its exit status is
    // dropped, so a caller that needs it has the shell print it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

TEST(Descriptor, RecordsAsAHostSeesThem) {
    testing::internal::CaptureStderr();
    {
        // The inner scope unloads the library before the log is read, because the line about
        // destroying the descriptors is written only then.
        PluginLibrary library;
        const DSSI_Descriptor* dssi = library.descriptor(0);
        ASSERT_NE(dssi, nullptr);
        // A host counts up from index 0 until it gets null, so null here means the library offers
        // a single plug-in.
        EXPECT_EQ(library.descriptor(1), nullptr);
        EXPECT_EQ(dssi->DSSI_API_Version, 1);
        EXPECT_NE(dssi->configure, nullptr);
        EXPECT_NE(dssi->get_program, nullptr);
        EXPECT_NE(dssi->select_program, nullptr);
        EXPECT_NE(dssi->run_synth, nullptr);
        // Null marks an optional entry point as not provided, which leaves run_synth as the way to
        // play.
        EXPECT_EQ(dssi->run_synth_adding, nullptr);
        EXPECT_EQ(dssi->run_multiple_synths, nullptr);
        EXPECT_EQ(dssi->run_multiple_synths_adding, nullptr);

        const LADSPA_Descriptor* ladspa = dssi->LADSPA_Plugin;
        EXPECT_STREQ(ladspa->Label, "TOBRELUND");
        EXPECT_STREQ(ladspa->Name, "Tobrelund");
        EXPECT_STREQ(ladspa->Copyright, "GPL-2.0-or-later; Copyright (C) the Tobrelund developers");
        EXPECT_EQ(ladspa->Properties, 0);  // not hard real-time capable: frames wait for the frame worker
        EXPECT_EQ(ladspa->run_adding, nullptr);
        EXPECT_EQ(ladspa->set_run_adding_gain, nullptr);
        EXPECT_EQ(ladspa->ImplementationData, nullptr);
        ASSERT_EQ(ladspa->PortCount, 3u);

        // One row per port, in port order. The descriptor and hint columns are LADSPA bit masks
        // written as plain numbers, and -1 in the last column means that no controller is mapped.
        struct Expected {
            const char* name;
            int descriptor, hint;
            float lower, upper;
            int controller;
        } const expected[] = {
            {"PCM", 10, 0, 0, 0, -1},
            {"alpha", 5, 0xC3, -1, 1, DSSI_CC(80)},
            {"beta", 5, 0xC3, -1, 1, DSSI_CC(81)},
        };
        for (unsigned long i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(ladspa->PortNames[i], expected[i].name);
            EXPECT_EQ(ladspa->PortDescriptors[i], expected[i].descriptor);
            EXPECT_EQ(ladspa->PortRangeHints[i].HintDescriptor, expected[i].hint);
            EXPECT_EQ(ladspa->PortRangeHints[i].LowerBound, expected[i].lower);
            EXPECT_EQ(ladspa->PortRangeHints[i].UpperBound, expected[i].upper);
            // Asked with a null handle: the mapping belongs to the plug-in and must be available
            // without an instance.
            EXPECT_EQ(dssi->get_midi_controller_for_port(nullptr, i), expected[i].controller);
        }
        // Port 3 is the first index past the end. The call with 1000 also leaves a line that the
        // log check below looks for.
        EXPECT_EQ(dssi->get_midi_controller_for_port(nullptr, 3), -1);
        EXPECT_EQ(dssi->get_midi_controller_for_port(nullptr, 1000), -1);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Each line is searched for on its own, so their order is not tested and other lines may stand
    // between them.
    for (const char* line : {
             "DEBUG plugin Constructed the PortInfoEnum.\n",
             "DEBUG plugin Constructed the Descriptors.\n",
             "DEBUG plugin DSSI: get_midi_controller_for_port(0)\n",
             "DEBUG plugin DSSI: get_midi_controller_for_port(1000)\n",
             "DEBUG plugin Destroying the Descriptors.\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
    }
}

TEST(Descriptor, ExportsOnlyTheEntryPoint) {
    // Lists the dynamic symbols that the library itself defines, one per line, so the newlines
    // counted below are the number of exports.
    const std::string symbols = runCommand(std::string("nm -D --defined-only ") + TOBRELUND_PLUGIN);
    ASSERT_FALSE(symbols.empty());
    int count = 0;
    for (size_t at = 0; (at = symbols.find('\n', at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 1) << symbols;
    // T marks a global symbol in the code section; the space before it and the newline after the
    // name make the whole name match.
    EXPECT_NE(symbols.find(" T dssi_descriptor\n"), std::string::npos) << symbols;
}

// Unloading FFTW with us would orphan its planner's memory at every unload.
TEST(Descriptor, FftwStaysLoadedAfterUnloading) {
    const FixtureHome home;
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        // Declared after the library, so it is destroyed first, while the code it calls is still
        // loaded.
        const Synth synth(library, 44100);  // plans the minBLEP table's transforms
    }
    testing::internal::GetCapturedStderr();
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in memory, so a
    // non-null result shows that it outlived the plug-in. Success also takes a reference, which
    // the dlclose below gives back.
    void* const fftw = dlopen("libfftw3.so.3", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(fftw, nullptr);
    if (fftw) dlclose(fftw);
}

TEST(Descriptor, DssiAnalysePluginListsLabelAndPorts) {
#ifdef TOBRELUND_SANITIZED
    GTEST_SKIP() << "dssi_analyse_plugin is not built with the sanitizers";
#endif
    // The shell appends the tool's exit status as text, so a run that ends in failure after
    // printing the right names still fails the rc=0 check.
    const std::string out =
        runCommand(std::string("dssi_analyse_plugin ") + TOBRELUND_PLUGIN + " 2>/dev/null; echo rc=$?");
    EXPECT_NE(out.find("TOBRELUND"), std::string::npos) << out;
    for (const char* port : {"PCM", "alpha", "beta"}) EXPECT_NE(out.find(port), std::string::npos) << port << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace
