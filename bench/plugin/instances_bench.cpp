// SPDX-License-Identifier: GPL-2.0-or-later
// Instances that scale: each of 32 instances in one process against one
// instance alone, every one holding A4 on the default program at 44100 Hz in
// 256-frame blocks, the two measured in turn within one run (the ratio is the
// target: each of the 32 at least 0.8 of one alone). Two ways a host runs
// them: all on one audio thread, block by block in turn; or each instance on
// a thread of its own, timed by that thread's CPU clock so that a thread
// waiting for a core costs nothing. Beside them, instantiate and cleanup with
// another instance live, and the first instance of a fresh load.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dssi_host.h"
#include "patch_home.h"

namespace {

constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;
constexpr unsigned char A4 = 69;
constexpr int MANY = 32;
// Blocks each instance renders per measurement: a minute of audio.
constexpr int BLOCKS = int(60 * RATE / BLOCK);
constexpr double SILENCE_RMS = 1e-4;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using Synths = std::vector<std::unique_ptr<RunningSynth>>;

// count instances holding A4 on program (the default program when empty), past the note's onset; empty
// with an error set when one cannot play.
Synths holding(benchmark::State& state, const DSSI_Descriptor& d, int count, const std::string& program) {
    Synths synths;
    for (int i = 0; i < count; ++i) {
        synths.push_back(std::make_unique<RunningSynth>(d, RATE, BLOCK));
        if (!*synths.back()) {
            state.SkipWithError("instantiate returned null");
            return {};
        }
        if (!program.empty() && !synths.back()->selectProgram(program)) {
            state.SkipWithError(("no program named " + program).c_str());
            return {};
        }
        synths.back()->noteOn(A4);
        for (int b = 0; b < 100; ++b) synths.back()->run();
    }
    return synths;
}

// The realtime factor of each instance: all rendered on this thread, block by block in turn.
std::vector<double> inTurn(Synths& synths) {
    const double start = threadSeconds();
    for (int b = 0; b < BLOCKS; ++b)
        for (auto& synth : synths) synth->run();
    const double took = threadSeconds() - start;
    const double audio = double(BLOCKS) * BLOCK / RATE;
    return std::vector<double>(synths.size(), took > 0 ? audio * double(synths.size()) / took : 0);
}

// The realtime factor of each instance, each rendered on a thread of its own, all at once.
std::vector<double> onThreads(Synths& synths) {
    std::vector<double> factors(synths.size());
    std::barrier ready(std::ptrdiff_t(synths.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < synths.size(); ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            const double start = threadSeconds();
            for (int b = 0; b < BLOCKS; ++b) synths[i]->run();
            const double took = threadSeconds() - start;
            factors[i] = took > 0 ? double(BLOCKS) * BLOCK / RATE / took : 0;
        });
    for (auto& thread : threads) thread.join();
    return factors;
}

// Each iteration measures one instance alone, then the count (the one among
// them), and the counters give the medians of each and their ratio. With a
// program, every instance plays that example patch (its frames on each
// instance's frame worker), from the plug-in at path.
template <class Measure>
void scaling(benchmark::State& state, Measure measure, int count = MANY, const std::string& program = "",
             const char* path = TOBRELUND_PLUGIN) {
    const PatchHome home = program.empty() ? PatchHome(std::vector<std::pair<std::string, std::string>>{})
                                           : PatchHome(std::vector{PatchHome::example(program)});
    const LoadedPlugin lib(path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    Synths many = holding(state, *lib.descriptor(), count, program);
    if (many.empty()) return;
    Synths one;
    one.push_back(std::move(many.back()));
    many.pop_back();
    std::vector<double> alone, together;
    for (auto _ : state) {
        alone.push_back(median(measure(one)));
        many.push_back(std::move(one.back()));
        one.pop_back();
        together.push_back(median(measure(many)));
        one.push_back(std::move(many.back()));
        many.pop_back();
    }
    for (auto& synth : many)
        if (!(std::sqrt(synth->blockEnergy() / BLOCK) >= SILENCE_RMS))
            return state.SkipWithError("an instance fell silent");
    const double a = median(alone), t = median(together);
    state.counters["alone_rtf"] = a;
    state.counters["each_of_many_rtf"] = t;
    state.counters["ratio"] = a > 0 ? t / a : 0;
}

void InTurnOnOneThread(benchmark::State& state) { scaling(state, inTurn); }
void EachOnItsThread(benchmark::State& state) { scaling(state, onThreads); }

BENCHMARK(InTurnOnOneThread)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EachOnItsThread)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// 128 instances playing the pluck, in turn on one audio thread (each frame worker spins between its
// instance's frames only while they come within its spin, which 127 other blocks between them outlast).
// With TOBRELUND_BASELINE_PLUGIN, the same with that build beside.
constexpr int PLUCKS = 128;
const bool PLUCK_REGISTERED = [] {
    benchmark::RegisterBenchmark("PluckInTurnOnOneThread/128",
                                 [](benchmark::State& s) { scaling(s, inTurn, PLUCKS, "pluck"); })
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (const char* baseline = getenv("TOBRELUND_BASELINE_PLUGIN"))
        benchmark::RegisterBenchmark("PluckInTurnOnOneThread/128/baseline",
                                     [baseline](benchmark::State& s) { scaling(s, inTurn, PLUCKS, "pluck", baseline); })
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

// instantiate to cleanup beside a live instance at the same rate, and at another.
void Instantiate(benchmark::State& state) {
    const PatchHome home(std::vector<std::pair<std::string, std::string>>{});
    const LoadedPlugin lib(TOBRELUND_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    const RunningSynth live(*lib.descriptor(), RATE, BLOCK);
    if (!live) return state.SkipWithError("instantiate returned null");
    const unsigned long rate = state.range(0) ? 48000 : RATE;
    for (auto _ : state) {
        const RunningSynth synth(*lib.descriptor(), rate, BLOCK);
        benchmark::DoNotOptimize(&synth);
    }
    state.counters["other_rate"] = double(state.range(0));
}
BENCHMARK(Instantiate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first instance of each load, timed alone: load and unload are not timed.
void FirstInstance(benchmark::State& state) {
    const PatchHome home(std::vector<std::pair<std::string, std::string>>{});
    for (auto _ : state) {
        state.PauseTiming();
        auto lib = std::make_unique<LoadedPlugin>(TOBRELUND_PLUGIN);
        if (!lib->descriptor()) return state.SkipWithError("cannot load the plug-in");
        state.ResumeTiming();
        {
            const RunningSynth synth(*lib->descriptor(), RATE, BLOCK);
            benchmark::DoNotOptimize(&synth);
        }
        state.PauseTiming();
        lib.reset();
        state.ResumeTiming();
    }
}
// Fixed iterations: the untimed loads would take a minimum time many times over.
BENCHMARK(FirstInstance)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
