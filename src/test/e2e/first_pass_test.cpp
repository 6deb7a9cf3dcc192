// SPDX-License-Identifier: GPL-2.0-or-later
// A host that renders faster than real time starts right after instantiate:
// a large library's programs must all be playable by then, so that the first
// note plays as the same note does later.
#include <chrono>
#include <iostream>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr double OCTAVE_UP = 2e6 / (16 * 142);  // A4 played an octave up

TEST(FirstPass, AllOfALargeLibraryPlaysFromTheFirstNote) {
    ModulesHome home;
    home.useModules();
    const auto slow = home.root() / "slow";
    // Thirty modules of 80 ms each on the loader, quick at the scan: a first pass longer than 2 s.
    for (int k = 1; k <= 30; ++k)
        home.addModule("m" + std::to_string(k), "import os, time\nprogram.index = " + std::to_string(k) +
                                                    "\nt = time.time()\nwhile os.path.exists('" + slow.string() +
                                                    "') and time.time() - t < 0.08: pass\ndef on(): pass\n");
    home.addModule("up",
                   "program.index = 0\ndef on():\n"
                   "    A.toneflag, A.level, A.toneperiod = 1, 15, (note + 12).toneperiod()\n");
    testing::internal::CaptureStderr();
    double first, later;
    {
        const PluginLibrary library;
        home.write(slow, "");
        Synth synth(library, RATE);  // its loader's first pass loads program 0 last
        ASSERT_TRUE(synth);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        first = crossingFrequency(synth.render(4410, {noteOn(0, 69)}), 1000, 4410, int(RATE));
        synth.render(4410, {noteOff(0, 69)});
        std::this_thread::sleep_for(1s);
        later = crossingFrequency(synth.render(4410, {noteOn(0, 69)}), 1000, 4410, int(RATE));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(later, OCTAVE_UP, 0.5) << log;
    EXPECT_NEAR(first, later, 0.5);
}

}  // namespace
