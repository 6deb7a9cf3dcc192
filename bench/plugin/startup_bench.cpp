// SPDX-License-Identifier: GPL-2.0-or-later
// The time from instantiate until every one of the nine example programs is
// playable, as a host sees it: after instantiate returns, each program in turn
// is selected on the instance, activated afresh, and a short note rendered
// (released within the block), until that block is the one the program gives
// (a settled instance beside it rendered each once, the same way, before the
// timing). A slot still holding the default program gives the default
// program's block, which differs from every example's. Cleanup is not timed.
// The resident memory the programs cost is InstanceResidentMemory's.
//
// InstantiateToFirstNote: with a library of 1, 60 or 256 typical patches,
// from instantiate until program 0, selected at once, plays its first note as
// it should (checked against a settled instance's block), as an offline host
// sees it. SelectToFirstNote: on an instance playing program 0 of 256, from
// the selection of a program it has not played until that program's first
// note has played as it should, each iteration a program not played before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dssi_host.h"
#include "patch_home.h"

namespace {

constexpr unsigned long RATE = 44100;
// Two program frames at 50 a second, the second after the note-off, where the
// default program falls silent: a patch that plays as it does at first shows too.
constexpr unsigned long BLOCK = 1024;
constexpr unsigned RELEASE = 100;
constexpr unsigned char C4 = 60;
constexpr auto GIVE_UP = std::chrono::seconds(10);

using Block = std::vector<LADSPA_Data>;

std::vector<std::pair<std::string, std::string>> examples() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* example : EXAMPLE_PATCHES) files.push_back(PatchHome::example(example));
    return files;
}

// The first block of C4, released within it, on program name, from the state activate leaves.
Block firstBlock(RunningSynth& synth, const std::string& name) {
    synth.restart();
    if (!synth.selectProgram(name)) return {};
    synth.noteOnAndOff(C4, RELEASE);
    return synth.output();
}

void ExamplesPlayable(benchmark::State& state) {
    const PatchHome home(examples());
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    RunningSynth settled(*lib.descriptor(), RATE, BLOCK);
    if (!settled) return state.SkipWithError("instantiate returned null");
    // The default program's block, before any program is selected.
    settled.restart();
    settled.noteOnAndOff(C4, RELEASE);
    const Block byDefault = settled.output();
    std::vector<Block> expected;
    for (const char* name : EXAMPLE_PATCHES) {
        expected.push_back(firstBlock(settled, name));
        if (expected.back().empty()) return state.SkipWithError("an example is not listed");
        if (expected.back() == byDefault) return state.SkipWithError("an example plays as the default program does");
        if (firstBlock(settled, name) != expected.back()) return state.SkipWithError("an example's first block varies");
    }
    double checks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto synth = std::make_unique<RunningSynth>(*lib.descriptor(), RATE, BLOCK);
        if (!*synth) return state.SkipWithError("instantiate returned null");
        std::vector<bool> playable(std::size(EXAMPLE_PATCHES), false);
        for (size_t left = playable.size(); left;) {
            if (std::chrono::steady_clock::now() - start > GIVE_UP)
                return state.SkipWithError("an example never played");
            for (size_t i = 0; i < playable.size(); ++i) {
                if (playable[i]) continue;
                ++checks;
                if (firstBlock(*synth, EXAMPLE_PATCHES[i]) == expected[i]) {
                    playable[i] = true;
                    --left;
                }
            }
        }
        state.PauseTiming();  // cleanup is not the host's wait
        synth.reset();
        state.ResumeTiming();
    }
    state.counters["checks_per_iteration"] = checks / double(state.iterations());
}

// A settled instance's first block of each of count library patches, or empty when one plays as the default program.
std::vector<Block> libraryBlocks(const LoadedPlugin& lib, int count) {
    RunningSynth settled(*lib.descriptor(), RATE, BLOCK);
    if (!settled) return {};
    settled.restart();
    settled.noteOnAndOff(C4, RELEASE);
    const Block byDefault = settled.output();
    std::vector<Block> blocks;
    for (int k = 0; k < count; ++k) {
        const std::string name = PatchHome::libraryName(k);
        // Until it plays: a loader that loads a program at its selection plays it at its first note, mostly.
        Block block = firstBlock(settled, name);
        for (auto until = std::chrono::steady_clock::now() + GIVE_UP;
             (block.empty() || block == byDefault) && std::chrono::steady_clock::now() < until;)
            block = firstBlock(settled, name);
        if (block.empty() || block == byDefault) return {};
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void InstantiateToFirstNote(benchmark::State& state) {
    const PatchHome home(PatchHome::library(int(state.range(0))));
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    const std::vector<Block> expected = libraryBlocks(lib, 1);
    if (expected.empty()) return state.SkipWithError("program 0 does not play");
    const std::string name = PatchHome::libraryName(0);
    double checks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto synth = std::make_unique<RunningSynth>(*lib.descriptor(), RATE, BLOCK);
        if (!*synth) return state.SkipWithError("instantiate returned null");
        for (;;) {
            ++checks;
            if (firstBlock(*synth, name) == expected[0]) break;
            if (std::chrono::steady_clock::now() - start > GIVE_UP)
                return state.SkipWithError("program 0 never played");
        }
        state.PauseTiming();
        synth.reset();
        state.ResumeTiming();
    }
    state.counters["checks_per_iteration"] = checks / double(state.iterations());
}

void SelectToFirstNote(benchmark::State& state) {
    constexpr int PATCHES = 256;
    const PatchHome home(PatchHome::library(PATCHES));
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    const std::vector<Block> expected = libraryBlocks(lib, 1);  // every library patch plays the same
    if (expected.empty()) return state.SkipWithError("program 0 does not play");
    RunningSynth synth(*lib.descriptor(), RATE, BLOCK);
    if (!synth) return state.SkipWithError("instantiate returned null");
    while (firstBlock(synth, PatchHome::libraryName(0)) != expected[0]) {
    }
    int next = 1;
    double checks = 0;
    for (auto _ : state) {
        if (next == PATCHES) return state.SkipWithError("more iterations than programs");
        const std::string name = PatchHome::libraryName(next++);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            ++checks;
            if (firstBlock(synth, name) == expected[0]) break;
            if (std::chrono::steady_clock::now() - start > GIVE_UP)
                return state.SkipWithError("a program never played");
        }
    }
    state.counters["checks_per_iteration"] = checks / double(state.iterations());
}

}  // namespace

BENCHMARK(InstantiateToFirstNote)
    ->ArgName("patches")
    ->Arg(1)
    ->Arg(60)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(SelectToFirstNote)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

BENCHMARK(ExamplesPlayable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
