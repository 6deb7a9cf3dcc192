// Building the minBLEP table, as every synth instance does when it is created.
// Target: at most 15 ms at 44100 Hz with the default configuration.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "config.h"
#include "util/minbleps.h"

namespace {

void MinBLEPsConstruction(benchmark::State& state) {
    const Config config;
    // The construction logs each step; keep the figures readable.
    std::FILE* const saved = stderr;
    std::FILE* const null = std::fopen("/dev/null", "w");
    if (null) stderr = null;
    for (auto _ : state) {
        const MinBLEPs minBLEPs(config, 44100);
        benchmark::DoNotOptimize(minBLEPs.table().at(0));
    }
    stderr = saved;
    if (null) std::fclose(null);
}
BENCHMARK(MinBLEPsConstruction)->Unit(benchmark::kMillisecond);

}  // namespace
