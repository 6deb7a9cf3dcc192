// SPDX-License-Identifier: GPL-2.0-or-later
// The PCM node alone, on a held 440 Hz square from a synthetic naive node, in
// 256-frame blocks at 44100 Hz. Reported as a realtime factor: seconds of
// audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "config/config.h"
#include "output/pcm.h"
#include "chip/registers.h"

namespace {

constexpr int PCM_RATE = 44100;
constexpr sizex BLOCK = 256;

// A square of the given half period in naive samples, levels 0 and 0.5.
class Square : public Node<float> {
public:
    Square(const Registers& registers, Frames::cursor halfPeriod)
        : Node<float>("Square", registers), _halfPeriod(halfPeriod) {}

protected:
    void startImpl() override {}
    void renderImpl() override {
        const sizex n = _buf.limit();
        float* const out = _buf.begin(0);
        for (sizex k = 0; k < n; ++k) out[k] = (_cursor + k) / _halfPeriod % 2 ? .5f : 0.0f;
    }

private:
    const Frames::cursor _halfPeriod;
};

// Where the square itself costs nothing: a precomputed period, copied.
class SquareTable : public Node<float> {
public:
    SquareTable(const Registers& registers, sizex halfPeriod)
        : Node<float>("SquareTable", registers), _period("period", 2 * halfPeriod) {
        for (sizex k = 0; k < 2 * halfPeriod; ++k) _period.put(k, k < halfPeriod ? 0.0f : .5f);
    }

protected:
    void startImpl() override {}
    void renderImpl() override {
        const sizex n = _buf.limit(), period = _period.limit();
        sizex phase = sizex(_cursor % period);
        for (sizex k = 0; k < n;) {
            const sizex run = std::min(n - k, period - phase);
            _buf.fill(k, k + run, _period.begin(phase));
            k += run;
            phase = 0;
        }
    }

private:
    Buffer<float> _period;
};

template <typename Naive>
void PcmHeldSquare(benchmark::State& state) {
    std::FILE* const saved = stderr;
    std::FILE* const null = std::fopen("/dev/null", "w");
    if (null) stderr = null;
    const Config config;
    Registers registers;
    // 250000 / 440 / 2 naive samples per half period.
    Naive naive(registers, sizex(config.naiveRate() / 440 / 2));
    PCM pcm(config, registers, naive, PCM_RATE);
    naive.start();
    pcm.start();
    for (int warm = 0; warm < 16; ++warm) pcm.renderNew(pcm.cursor() + BLOCK);
    stderr = saved;
    for (auto _ : state) {
        const View<float> block = pcm.renderNew(pcm.cursor() + BLOCK);
        benchmark::DoNotOptimize(block.at(BLOCK - 1));
    }
    if (null) std::fclose(null);
    const double audioSeconds = double(state.iterations()) * BLOCK / PCM_RATE;
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK_TEMPLATE(PcmHeldSquare, Square);
BENCHMARK_TEMPLATE(PcmHeldSquare, SquareTable);

}  // namespace
