// The longest run_synth call while a frame of the playing patch is inside one
// long call into C (sum(range(3 * 10**8)), some two seconds), rendering in real
// time: 44100 Hz, 256-frame blocks, one note; beside it the same patch without the call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <dssi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "patch_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;

std::string patch(bool longCall) {
    return std::string("from tobrelund import *\nprogram.index = 0\nprogram.rate = 50\n"
                       "def on():\n"
                       "    A.toneflag = 1\n"
                       "    A.toneperiod = 142\n"
                       "    A.level = 15\n") +
           (longCall ? "    if note.onframe == 3: sum(range(3 * 10**8))\n" : "");
}

void RunSynthWithALongCall(benchmark::State& state) {
    const PatchHome home({{"stall.py", patch(state.range(0))}});
    void* lib = dlopen(TOBRELUND_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<DSSI_Descriptor_Function>(dlsym(lib, "dssi_descriptor")) : nullptr;
    const DSSI_Descriptor* d = entry ? entry(0) : nullptr;
    if (!d) return state.SkipWithError("cannot load the plug-in");
    const LADSPA_Descriptor& l = *d->LADSPA_Plugin;
    LADSPA_Handle h = l.instantiate(&l, RATE);
    std::vector<float> out(BLOCK);
    float controls[2] = {0, 0};
    l.connect_port(h, 0, out.data());
    l.connect_port(h, 1, &controls[0]);
    l.connect_port(h, 2, &controls[1]);
    l.activate(h);
    d->select_program(h, 0, 0);
    const auto period = std::chrono::duration<double>(double(BLOCK) / RATE);
    double worst = 0;
    std::vector<double> calls;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned long block = 0; block * BLOCK < 4 * RATE; ++block) {
            std::this_thread::sleep_until(start + block * period);
            snd_seq_event_t on;
            std::memset(&on, 0, sizeof on);
            on.type = SND_SEQ_EVENT_NOTEON;
            on.data.note.note = 69;
            on.data.note.velocity = 100;
            const auto before = Clock::now();
            d->run_synth(h, BLOCK, &on, block == 0 ? 1 : 0);
            const double took = std::chrono::duration<double>(Clock::now() - before).count();
            calls.push_back(took);
            worst = std::max(worst, took);
        }
    }
    l.cleanup(h);
    dlclose(lib);
    std::sort(calls.begin(), calls.end());
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_us"] = calls[calls.size() / 2] * 1e6;
    state.counters["worst_over_period"] = worst / period.count();
}

}  // namespace

BENCHMARK(RunSynthWithALongCall)->ArgName("long_call")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
