// SPDX-License-Identifier: GPL-2.0-or-later
// The library loaded and unloaded many times in one process, as a host that
// rescans its plug-ins does, with instances playing in between: Python comes
// back every time (it rests between loads), the image really goes away, and
// resident memory stays bounded.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "plays_pitch.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr int CYCLES = 20;

long residentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool mapped(const char* path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos) return true;
    return false;
}

struct Cycles {
    const char* name;
    const char* module;  // the body of program 0, or null for none
    double hz;           // what A4 plays
    long boundKiB;       // resident growth allowed over the cycles
};

void PrintTo(const Cycles& c, std::ostream* out) { *out << c.name; }

class LoadCycles : public testing::TestWithParam<Cycles> {};

TEST_P(LoadCycles, TwentyTimesInOneProcess) {
    const Cycles& c = GetParam();
    const ModulesHome home;
    home.useModules();
    std::filesystem::create_directories(home.modules());
    if (c.module) home.addModule("up", c.module);
    testing::internal::CaptureStderr();
    long afterFirst = 0;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        {
            const PluginLibrary library;
            ASSERT_NE(library.descriptor(), nullptr) << cycle;
            Synth synth(library, RATE);
            synth.dssi()->select_program(synth.handle(), 0, 0);
            ASSERT_TRUE(playsA4At(synth, c.hz, int(RATE))) << cycle;
        }
        EXPECT_FALSE(mapped(TOBRELUND_PLUGIN)) << cycle;
        if (!cycle) afterFirst = residentKiB();
    }
    const long growth = residentKiB() - afterFirst;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("running without Python"), std::string::npos) << log;
    std::cout << c.name << ": resident memory grew " << growth << " KiB over " << CYCLES - 1
              << " load cycles after the first (" << afterFirst << " KiB then)\n";
    RecordProperty("growth_kib", int(growth));
#ifndef TOBRELUND_SANITIZED  // AddressSanitizer's quarantine holds on to freed memory
    EXPECT_LT(growth, c.boundKiB);
#endif
}

const Cycles CASES[] = {
    {"NoModules", nullptr, 440, 4096},
    {"AModule",
     "program.index = 0\ndef on():\n    A.toneflag, A.level, A.toneperiod = 1, 15, (note + 12).toneperiod()\n",
     2e6 / (16 * 142), 4096},
};

INSTANTIATE_TEST_SUITE_P(Library, LoadCycles, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Cycles>& test) { return std::string(test.param.name); });

}  // namespace
