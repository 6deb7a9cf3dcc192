// SPDX-License-Identifier: GPL-2.0-or-later
// The longest run_synth call while a frame of the playing patch is inside one
// long call into C (sum(range(3 * 10**8)), some two seconds), rendering in real
// time: 44100 Hz, 256-frame blocks, one note; beside it the same patch without the call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dssi_host.h"
#include "patch_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;

// The optional line is indented as part of on(), so the long call runs inside a frame of the
// sounding note, when note.onframe reaches 3; the two texts are otherwise the same.
std::string patch(bool longCall) {
    return std::string(
               "from tobrelund import *\nprogram.index = 0\nprogram.rate = 50\n"
               "def on():\n"
               "    A.toneflag = 1\n"
               "    A.toneperiod = 142\n"
               "    A.level = 15\n") +
           (longCall ? "    if note.onframe == 3: sum(range(3 * 10**8))\n" : "");
}

void RunSynthWithALongCall(benchmark::State& state) {
    // The home comes first because it sets the environment the plug-in is loaded under;
    // destruction in reverse order ends the synth before the library.
    const PatchHome home({{"stall.py", patch(state.range(0))}});
    const LoadedPlugin plugin(TOBRELUND_PLUGIN);
    if (!plugin.descriptor()) return state.SkipWithError("cannot load the plug-in");
    RunningSynth synth(*plugin.descriptor(), RATE, BLOCK);
    if (!synth || !synth.selectProgram("stall")) return state.SkipWithError("no instance playing the patch");
    const auto period = std::chrono::duration<double>(double(BLOCK) / RATE);
    double worst = 0;
    std::vector<double> calls;
    for (auto _ : state) {
        const auto start = Clock::now();
        // This makes 690 blocks, 0 to 689, since 689 * 256 = 176384 is still below 4 * 44100 =
        // 176400.
        for (unsigned long block = 0; block * BLOCK < 4 * RATE; ++block) {
            // Deadlines count from start, not from the previous call, so a late block does not
            // shift the later ones: they run without sleeping until the schedule is caught up.
            std::this_thread::sleep_until(start + block * period);
            const auto before = Clock::now();
            if (block == 0) synth.noteOn(69);
            else synth.run();
            const double took = std::chrono::duration<double>(Clock::now() - before).count();
            calls.push_back(took);
            worst = std::max(worst, took);
        }
    }
    std::sort(calls.begin(), calls.end());
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_us"] = calls[calls.size() / 2] * 1e6;
    // One block lasts 256 / 44100 s, about 5.8 ms; above 1, some call took longer than its block
    // of audio lasts.
    state.counters["worst_over_period"] = worst / period.count();
}

}  // namespace

BENCHMARK(RunSynthWithALongCall)
    ->ArgName("long_call")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
