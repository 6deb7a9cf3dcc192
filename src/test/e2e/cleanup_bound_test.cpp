// SPDX-License-Identifier: GPL-2.0-or-later
// An instance's cleanup returns promptly whatever the other instances' imports
// do, even one that holds Python without ever letting frames or loaders in.
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "modules_home.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;

TEST(CleanupBound, HoldsWhileAnotherInstancesImportHoldsPythonForGood) {
    ModulesHome home;
    home.useModules();
    const auto hog = home.root() / "hog";
    // Once the mark exists, every reload of it takes Python for good: one call
    // into C that lets no one in, and that not even the watchdog can stop.
    home.addModule("hot", "import os, sys\nif os.path.exists('" + hog.string() +
                              "'):\n"
                              "    sum(range(10**15))\n"
                              "program.index = 0\ndef on(): pass\n");
    testing::internal::CaptureStderr();
    std::string log;
    {
        const PluginLibrary library;
        std::vector<std::unique_ptr<Synth>> synths;
        // Each selects the program, so that each loader loads it (and reloads it below).
        for (int k = 0; k < 4; ++k) {
            synths.push_back(std::make_unique<Synth>(library, RATE));
            synths.back()->dssi()->select_program(synths.back()->handle(), 0, 0);
        }
        home.write(hog, "");
        home.addModule("hot", "# changed\nimport os, sys\nif os.path.exists('" + hog.string() +
                                  "'):\n"
                                  "    sum(range(10**15))\n"
                                  "program.index = 0\ndef on(): pass\n");
        std::this_thread::sleep_for(1500ms);  // every loader has seen the change: one spins, the others wait
        // Whichever instance goes, its loader is inside that call or waits for Python behind it.
        for (auto synth = synths.rbegin(); synth != synths.rend(); ++synth) {
            const auto start = std::chrono::steady_clock::now();
            auto cleaned = std::async(std::launch::async, [&] { synth->reset(); });
            if (cleaned.wait_for(20s) != std::future_status::ready) {
                std::cerr << testing::internal::GetCapturedStderr();
                ADD_FAILURE() << "cleanup hangs";
                std::_Exit(1);  // as the host would: nothing returns
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        }
    }
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.find("left to end by itself") != std::string::npos) << log;
}

}  // namespace
