// SPDX-License-Identifier: GPL-2.0-or-later
// Memory as the host sees it: the process's resident set as it instantiates
// instances, with the nine example patches and without modules. The first
// instance is reported apart (it also pays what instances share); the rest
// give the cost of one more instance, and of one more program in it.
// LibraryResidentMemory: the same with a library of 1, 60 or 256 typical
// patches, each instance playing a note of its program 0, as a host that
// selected one program in each: the cost an instance has by the library's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dssi_host.h"
#include "patch_home.h"

namespace {

constexpr unsigned long RATE = 44100;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The resident set once the instances' loader threads have stopped growing it.
long settledKiB() {
    long last = residentKiB();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = residentKiB();
        if (now - last < 256) return now;
        last = now;
    }
    return last;
}

std::vector<std::pair<std::string, std::string>> examples() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* example : EXAMPLE_PATCHES) files.push_back(PatchHome::example(example));
    return files;
}

void InstanceResidentMemory(benchmark::State& state) {
    const int more = int(state.range(0));
    const bool withExamples = state.range(1) != 0;
    const PatchHome home(withExamples ? examples() : decltype(examples()){});
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    for (auto _ : state) {
        const long loaded = settledKiB();
        std::vector<std::unique_ptr<RunningSynth>> synths;
        synths.push_back(std::make_unique<RunningSynth>(*lib.descriptor(), RATE, 256));
        const long first = settledKiB();
        for (int i = 0; i < more; ++i) synths.push_back(std::make_unique<RunningSynth>(*lib.descriptor(), RATE, 256));
        const long all = settledKiB();
        for (const auto& synth : synths)
            if (!*synth) return state.SkipWithError("instantiate returned null");
        if (withExamples && !synths.back()->selectProgram("pluck"))
            return state.SkipWithError("the examples are not listed");
        const double perInstance = double(all - first) / more;
        state.counters["first_instance_MiB"] = double(first - loaded) / 1024;
        state.counters["MiB_per_instance"] = perInstance / 1024;
        if (withExamples) state.counters["KiB_per_program_per_instance"] = perInstance / std::size(EXAMPLE_PATCHES);
    }
}

void LibraryResidentMemory(benchmark::State& state) {
    const int more = int(state.range(0));
    const PatchHome home(PatchHome::library(int(state.range(1))));
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    const auto playing = [&] {
        auto synth = std::make_unique<RunningSynth>(*lib.descriptor(), RATE, 256);
        if (*synth && synth->selectProgram(PatchHome::libraryName(0))) synth->noteOnAndOff(60, 100);
        return synth;
    };
    for (auto _ : state) {
        const long loaded = settledKiB();
        std::vector<std::unique_ptr<RunningSynth>> synths;
        synths.push_back(playing());
        const long first = settledKiB();
        for (int i = 0; i < more; ++i) synths.push_back(playing());
        const long all = settledKiB();
        for (const auto& synth : synths)
            if (!*synth) return state.SkipWithError("instantiate returned null");
        state.counters["first_instance_MiB"] = double(first - loaded) / 1024;
        state.counters["MiB_per_instance"] = double(all - first) / more / 1024;
    }
}

}  // namespace

BENCHMARK(LibraryResidentMemory)
    ->ArgNames({"more_instances", "patches"})
    ->Args({8, 1})
    ->Args({8, 60})
    ->Args({8, 256})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(InstanceResidentMemory)
    ->ArgNames({"more_instances", "examples"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
