// SPDX-License-Identifier: GPL-2.0-or-later
// The library as a host loads it: configuration from DSSI_PATH, the modules
// directory scanned, the programs listed through get_program.
#include <stdlib.h>

#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules_home.h"
#include "plugin_fixture.h"

namespace {

namespace fs = std::filesystem;

using Fixture = ModulesHome;

// Asks for programs from 0 upwards until get_program returns null, so a name's position in the
// result is its program number. The instance passed is null: the list has to be there before
// anything is instantiated.
std::vector<std::string> programNames(const DSSI_Descriptor* dssi) {
    std::vector<std::string> names;
    for (unsigned long i = 0; const DSSI_Program_Descriptor* p = dssi->get_program(nullptr, i); ++i) {
        EXPECT_EQ(p->Bank, 0u);
        EXPECT_EQ(p->Program, i);
        names.push_back(p->Name);
    }
    return names;
}

using Names = std::vector<std::string>;

// Indices 1 and 4 make a list of five: it runs from 0 to the highest index in use, and the gaps 0,
// 2 and 3 are listed as EMPTY under their own numbers.
TEST(Programs, ConfiguredIdAndModulesAsAHostSeesThem) {
    const Fixture fixture;
    fixture.configure("uniqueid = 4660\nmodulesdir = os.path.join(userhome, 'mods')\n");
    // These imports pull in C extension modules. If one failed to load, or json fell back to its
    // pure Python scanner, the module would raise, and its name would be missing below.
    fixture.addModule("a",
                      "import decimal, ctypes, json.decoder\n"
                      "assert json.decoder.c_scanstring is not None\n"
                      "program.index = 1");
    fixture.addModule("b", "program.index = 4\nprogram.name = 'Bee'\nprogram.family = 'Leads'");
    // Capturing starts before the library is loaded and ends after the inner block has unloaded
    // it, so the log holds the lines of both.
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        EXPECT_EQ(library.ladspa()->UniqueID, 4660u);
        // A module's own name for itself, else its module name.
        EXPECT_EQ(programNames(library.descriptor()), (Names{"00 EMPTY", "a", "02 EMPTY", "03 EMPTY", "Bee"}));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG python Python rests for the next load.\n"), std::string::npos) << log;
}

// Each module but good fails in its own way, and none of them may keep good from being listed.
TEST(Programs, BrokenModulesAreSkippedWithTheirLines) {
    const Fixture fixture;
    fixture.configure("modulesdir = os.path.join(userhome, 'mods')\n");
    fixture.addModule("good", "program.index = 0");
    fixture.write(fixture.modules() / "syntax.py", "program.index = (\n");
    fixture.addModule("raises", "raise RuntimeError('at import')");
    fixture.addModule("noprogram", "del program");
    fixture.addModule("noindex", "pass");
    // 256 and -1 lie just outside the range at either end. Cut to a byte, 256 would become 0 and
    // collide with good.
    fixture.addModule("big", "program.index = 256");
    fixture.addModule("negative", "program.index = -1");
    fixture.addModule("word", "program.index = 'one'");
    fixture.addModule("nan", "program.index = float('nan')");
    // One more than 64 unsigned bits hold: the message must still show the number in full, not
    // wrapped to 0.
    fixture.addModule("huge", "program.index = 2**64");
    // The index is valid, so only the name, shared with Python's standard random module, keeps
    // this one out of the list.
    fixture.addModule("random", "program.index = 1");
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        EXPECT_EQ(programNames(library.descriptor()), (Names{"good"}));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Each line is looked for on its own, so the order in which the modules are scanned does not
    // matter.
    for (const char* line : {
             "ERROR program [syntax] Failed to load module.\n",
             "ERROR program [raises] Failed to load module.\n",
             "INFO program [noprogram] No program object, ignoring module.\n",
             "WARN program [noindex] No program.index, ignoring module: it will never play.\n",
             "ERROR program [big] program.index must be a number from 0 to 255, not 256.\n",
             "ERROR program [negative] program.index must be a number from 0 to 255, not -1.\n",
             "ERROR program [word] program.index must be a number from 0 to 255, not 'one'.\n",
             "ERROR program [nan] program.index must be a number from 0 to 255, not nan.\n",
             "ERROR program [huge] program.index must be a number from 0 to 255, not 18446744073709551616.\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
    }
    const std::string hidden = "ERROR program [random] Python's own module of that name hides " +
                               (fixture.modules() / "random.py").string() + ": give the patch another name.\n";
    EXPECT_NE(log.find(hidden), std::string::npos) << log;
}

// With nothing configured the id is 0 and the very first program is null. The missing directory is
// told as INFO, naming the place for patches.
TEST(Programs, OutOfTheBoxNothingIsListedAndNothingIsAnError) {
    const Fixture fixture;
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        EXPECT_EQ(library.ladspa()->UniqueID, 0u);
        EXPECT_EQ(library.descriptor()->get_program(nullptr, 0), nullptr);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string home = (fixture.root() / "home").string();
    EXPECT_NE(log.find("INFO program No modules directory yet: Python patches go in " + home + "/.tobrelund\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// The library goes at the end of each round, so the next one loads it again in the same process.
// One capture spans all three: an error in any round fails the test.
TEST(Programs, LoadsAgainAfterUnloading) {
    const Fixture fixture;
    fixture.configure("uniqueid = 7\nmodulesdir = os.path.join(userhome, 'mods')\n");
    fixture.addModule("a", "import decimal\nprogram.index = 0");
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        EXPECT_EQ(library.ladspa()->UniqueID, 7u);
        EXPECT_EQ(programNames(library.descriptor()), (Names{"a"}));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(Programs, DssiAnalysePluginListsThem) {
#ifdef TOBRELUND_SANITIZED
    GTEST_SKIP() << "dssi_analyse_plugin is not built with the sanitizers";
#endif
    const Fixture fixture;
    fixture.configure("modulesdir = os.path.join(userhome, 'mods')\n");
    fixture.addModule("a", "program.index = 1");
    fixture.addModule("b", "program.index = 4");
    std::string out;
    {
        // The tool runs as a process of its own, with the environment inherited from this one. The
        // pointer's deleter closes the pipe and waits for it to end.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen((std::string("dssi_analyse_plugin -v ") + TOBRELUND_PLUGIN + " 2>/dev/null").c_str(), "r"), pclose);
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    }
    ASSERT_NE(out.find("TOBRELUND"), std::string::npos) << out;
    // The space before a and b keeps letters inside other words from matching.
    for (const char* name : {"00 EMPTY", " a", "02 EMPTY", "03 EMPTY", " b"})
        EXPECT_NE(out.find(name), std::string::npos) << name << " in:\n" << out;
}

}  // namespace
