// SPDX-License-Identifier: GPL-2.0-or-later
// Building the minBLEP table, as the library does once as it loads (for every
// host rate), and the PCM node an instance builds, alone (outside a library it
// builds the table) and beside a live node (it shares that one's table, as
// every instance shares the library's).

#include <benchmark/benchmark.h>

#include <cstdio>

#include <memory>

#include "config/config.h"
#include "output/pcm.h"
#include "chip/registers.h"
#include "output/minbleps.h"

namespace {

void MinBLEPsConstruction(benchmark::State& state) {
    const Config config;
    // The construction logs each step; keep the figures readable.
    std::FILE* const saved = stderr;
    std::FILE* const null = std::fopen("/dev/null", "w");
    if (null) stderr = null;
    for (auto _ : state) {
        const MinBLEPTable table(config);
        benchmark::DoNotOptimize(table.table().at(0));
    }
    stderr = saved;
    if (null) std::fclose(null);
}
BENCHMARK(MinBLEPsConstruction)->Unit(benchmark::kMillisecond);

// A naive node that is never rendered.
class Silent : public Node<float> {
public:
    explicit Silent(const Registers& registers) : Node<float>("Silent", registers) {}

protected:
    void startImpl() override {}
    void renderImpl() override {}
};

void PcmConstruction(benchmark::State& bench) {
    const Config config;
    Registers registers;
    Silent naive(registers);
    std::FILE* const saved = stderr;
    std::FILE* const null = std::fopen("/dev/null", "w");
    if (null) stderr = null;
    std::unique_ptr<PCM> live;
    if (bench.range(0)) live = std::make_unique<PCM>(config, registers, naive, 44100);
    for (auto _ : bench) {
        const PCM pcm(config, registers, naive, 44100);
        benchmark::DoNotOptimize(&pcm);
    }
    live.reset();
    stderr = saved;
    if (null) std::fclose(null);
    bench.counters["besideLiveNode"] = double(bench.range(0));
}
BENCHMARK(PcmConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
