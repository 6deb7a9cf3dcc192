// SPDX-License-Identifier: GPL-2.0-or-later
// An instance at a rate the synthesiser cannot serve is refused before anything
// of a patch runs: no module is imported for it.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "modules_home.h"
#include "plugin_fixture.h"

using namespace std::chrono_literals;

namespace {

TEST(RefusedRate, NoModuleIsImportedForARefusedInstance) {
    ModulesHome home;
    home.useModules();
    const auto imports = home.root() / "imports";
    for (int k = 0; k < 3; ++k)
        home.addModule("m" + std::to_string(k), "program.index = " + std::to_string(k) + "\nwith open('" +
                                                    imports.string() + "', 'a') as f: f.write('.')\n" +
                                                    "def on(): pass\n");
    const auto count = [&] {
        std::ifstream in(imports);
        return std::string(std::istreambuf_iterator<char>(in), {}).size();
    };
    testing::internal::CaptureStderr();
    const PluginLibrary library;
    const LADSPA_Descriptor* ladspa = library.ladspa();
    ASSERT_NE(ladspa, nullptr);
    const std::size_t scanned = count();
    EXPECT_EQ(scanned, 3u);  // the scan's own imports
    for (unsigned long rate : {1ul, 999ul, 250000ul, 250001ul, 1000000ul}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(ladspa->instantiate(ladspa, rate), nullptr);
        EXPECT_EQ(count(), scanned);
    }
    // A rate it serves imports a module for its instance only once its program is selected.
    LADSPA_Handle served = ladspa->instantiate(ladspa, 44100);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(count(), scanned);
    library.descriptor()->select_program(served, 0, 1);
    for (auto until = std::chrono::steady_clock::now() + 5s;
         count() == scanned && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(count(), scanned + 1);
    ladspa->cleanup(served);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR plugin instantiate failed: Host rate 250001 Hz is not between 1000 Hz"),
              std::string::npos)
        << log;
}

}  // namespace
