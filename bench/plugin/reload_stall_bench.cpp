// SPDX-License-Identifier: GPL-2.0-or-later
// The longest run_synth call while the playing patch is rewritten every 100 ms
// and the loader reloads it, rendering in real time: 44100 Hz, 256-frame blocks,
// a new note every 100 ms; beside it the same without rewrites.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <dssi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "patch_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;

void RunSynthWhileReloading(benchmark::State& state) {
    // Declared outside the inner block so that it outlives the writer thread, which calls
    // writePatch until it is joined.
    const PatchHome home;
    {
        void* lib = dlopen(TOBRELUND_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        auto entry = lib ? reinterpret_cast<DSSI_Descriptor_Function>(dlsym(lib, "dssi_descriptor")) : nullptr;
        const DSSI_Descriptor* d = entry ? entry(0) : nullptr;
        // A failed dlopen, a missing symbol and a null descriptor all end here, as each step
        // passes null on.
        if (!d) return state.SkipWithError("cannot load the plug-in");
        const LADSPA_Descriptor& l = *d->LADSPA_Plugin;
        LADSPA_Handle h = l.instantiate(&l, RATE);
        std::vector<float> out(BLOCK);
        float controls[2] = {0, 0};
        // The plug-in is handed addresses, so out and controls must stay in place until the last
        // run_synth.
        l.connect_port(h, 0, out.data());
        l.connect_port(h, 1, &controls[0]);
        l.connect_port(h, 2, &controls[1]);
        l.activate(h);
        d->select_program(h, 0, 0);

        std::atomic<bool> done{false};
        // The thread runs even when rewrites is 0, so the two cases differ only in the writePatch
        // calls.
        std::thread writer([&] {
            for (int version = 1; !done; ++version) {
                if (state.range(1)) home.writePatch(version);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto period = std::chrono::duration<double>(double(BLOCK) / RATE);
        const auto seconds = state.range(0);
        double worst = 0;
        std::vector<double> calls;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (unsigned long block = 0; block * BLOCK < seconds * RATE; ++block) {
                // Deadlines count from start, not from the previous block, so a late block does
                // not shift the rest; after a stall the overdue blocks run back to back until the
                // schedule is met.
                std::this_thread::sleep_until(start + block * period);
                snd_seq_event_t on;
                std::memset(&on, 0, sizeof on);
                on.type = SND_SEQ_EVENT_NOTEON;
                on.data.note.note = static_cast<unsigned char>(60 + block % 12);
                on.data.note.velocity = 100;
                // A block lasts 256 / 44100 s = 5.8 ms, so 17 make 98.7 ms. Blocks 0, 17, 34 and
                // 51 strike notes 60, 65, 70 and 63.
                const bool noteDue = block % 17 == 0;  // about every 100 ms
                const auto before = Clock::now();
                d->run_synth(h, BLOCK, &on, noteDue ? 1 : 0);
                const double took = std::chrono::duration<double>(Clock::now() - before).count();
                calls.push_back(took);
                worst = std::max(worst, took);
            }
        }
        done = true;
        writer.join();
        l.cleanup(h);
        dlclose(lib);
        // The median index and upper_bound below need ascending order. Ten seconds give 1723
        // calls, so the median is element 861.
        std::sort(calls.begin(), calls.end());
        state.counters["worst_ms"] = worst * 1e3;
        state.counters["median_us"] = calls[calls.size() / 2] * 1e6;
        state.counters["worst_over_period"] = worst / period.count();
        state.counters["calls_over_1ms"] = double(calls.end() - std::upper_bound(calls.begin(), calls.end(), 1e-3));
    }
}

}  // namespace

// One iteration is the whole session; real time is reported because CPU time leaves out the
// sleeps.
BENCHMARK(RunSynthWhileReloading)
    ->ArgNames({"seconds", "rewrites"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
