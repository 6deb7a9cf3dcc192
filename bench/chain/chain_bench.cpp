// SPDX-License-Identifier: GPL-2.0-or-later
// The whole naive chain and the PCM node, driven as the instance drives them:
// 256-frame blocks at 44100 Hz, each followed by the catch-up of tone, noise
// and envelope. "realtime" is seconds of audio per CPU second; "heapKiB" is
// one chain's heap after warm-up (the shared noise table aside) and
// "allocsPerBlock" counts allocations per block after warm-up. Where every
// naive sample is a step, "stepCost" is the block's time per step, beside
// those of PasteInPlace and PasteArithmetic: the same number of pastes with
// nothing worked out, from L1, added in place and into registers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <malloc.h>

#include "engine/chip/naive_chain.h"
#include "output/pcm.h"
#include "util/kernels.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every allocation of the process passes here, so the timed loop can show it makes none.
namespace {
std::atomic<long> ALLOCATIONS{0};
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#define TOBRELUND_COUNTS_ALLOCATIONS 1
#endif

namespace {

constexpr int PCM_RATE = 44100;
constexpr Frames::cursor BLOCK = 256;

struct Registers {
    int TP;
    bool noiseFlag;
    int NP;
    bool levelMode;
    int shape;
    int EP;
};

struct Chain : NaiveChain {
    explicit Chain(const Registers& r) {
        registers.setTP(r.TP);
        registers.setNP(r.NP);
        registers.setEP(r.EP);
        registers.setLevel4(13);
        registers.setToneFlag(true);
        registers.setNoiseFlag(r.noiseFlag);
        registers.setLevelMode(r.levelMode);
        start();
        pcm.start();
        env.changeShape(r.shape);
    }

    void block() {
        benchmark::DoNotOptimize(pcm.renderNew(pcm.cursor() + BLOCK).begin(0));
        catchUp();
    }
    // The naive nodes alone, for as many samples as a host block needs.
    void naiveBlock() {
        benchmark::DoNotOptimize(level.render(level.cursor() + NAIVE_BLOCK).begin(0));
        catchUp();
    }
    static constexpr Frames::cursor NAIVE_BLOCK = 1451;

    PCM pcm{config, registers, level, PCM_RATE};
};

// Bytes in use, in the arena and in blocks of their own.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Naive samples per host block: at one step per naive sample, the steps in a block.
constexpr double STEPS_PER_BLOCK = double(BLOCK) * 250000 / PCM_RATE;

void setStepCost(benchmark::State& bench) {
    bench.counters["stepCost"] = benchmark::Counter(double(bench.iterations()) * STEPS_PER_BLOCK,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run(benchmark::State& bench, const Registers& registers, bool naiveOnly = false, bool stepPerSample = false) {
    const size_t heapBefore = heapInUse();
    Chain chain(registers);
    for (int i = 0; i < 64; ++i) chain.block();
    const size_t heap = heapInUse() - heapBefore;

#ifdef TOBRELUND_COUNTS_ALLOCATIONS
    // Counted outside the timed loop, which the framework itself may allocate in.
    constexpr int COUNTED_BLOCKS = 1000;
    const long allocationsBefore = ALLOCATIONS.load();
    for (int i = 0; i < COUNTED_BLOCKS; ++i) chain.block();
    bench.counters["allocsPerBlock"] = double(ALLOCATIONS.load() - allocationsBefore) / COUNTED_BLOCKS;
#endif
    if (naiveOnly) {
        for (auto _ : bench) chain.naiveBlock();
    } else {
        for (auto _ : bench) chain.block();
    }
    const double blocks = double(bench.iterations());
    bench.counters["realtime"] = benchmark::Counter(blocks * double(BLOCK) / PCM_RATE, benchmark::Counter::kIsRate);
    bench.counters["heapKiB"] = double(heap) / 1024;
    if (stepPerSample) setStepCost(bench);
}

// A block's worth of 66-tap pastes, each on the frame a step of its naive
// sample starts on, from four rows that stay in L1 with the output, with
// nothing worked out per step. PasteInPlace adds each one to the output in
// whole vectors, one paste after the other, as a compiler would: neighbouring
// pastes overlap, so each one's reads wait on the one before's writes, a chain
// of dependent read-modify-writes (the paster sums into registers instead).
// PasteArithmetic only multiplies and adds the taps into registers: the floor
// of the arithmetic.
constexpr sizex TAPS = 66;
constexpr sizex LANES = 8;
constexpr sizex ROW = (TAPS + LANES - 1) / LANES * LANES;
typedef float Lanes __attribute__((vector_size(LANES * sizeof(float))));

TOBRELUND_KERNEL void pasteInPlace(float* pcm, const float* rows, const float* amps, const int* frames, sizex steps) {
    for (sizex s = 0; s < steps; ++s) {
        float* const out = pcm + frames[s];
        const float* const taps = rows + s % 4 * ROW;
        const float amp = amps[s];
        sizex k = 0;
        for (; k + LANES <= TAPS; k += LANES) {
            Lanes o, t;
            std::memcpy(&o, out + k, sizeof o);
            std::memcpy(&t, taps + k, sizeof t);
            o += amp * t;
            std::memcpy(out + k, &o, sizeof o);
        }
        for (; k < TAPS; ++k) out[k] += amp * taps[k];
    }
}

TOBRELUND_KERNEL void pasteArithmetic(float* pcm, const float* rows, const float* amps, sizex steps) {
    Lanes sum[ROW / LANES] = {};
    for (sizex s = 0; s < steps; ++s) {
        const float* const taps = rows + s % 4 * ROW;
        const float amp = amps[s];
#pragma GCC unroll 16
        for (sizex b = 0; b < ROW / LANES; ++b) {
            Lanes t;
            std::memcpy(&t, taps + b * LANES, sizeof t);
            sum[b] += amp * t;
        }
    }
    std::memcpy(pcm, sum, sizeof sum);
}

void paste(benchmark::State& bench, bool inPlace) {
    const auto steps = sizex(STEPS_PER_BLOCK);
    std::vector<float> rows(4 * ROW, 0.0f), amps(steps), pcm(BLOCK + ROW, 0.0f);
    std::vector<int> frames(steps);
    for (sizex k = 0; k < rows.size(); ++k)
        if (k % ROW < TAPS) rows[k] = float(k % ROW) / float(TAPS);
    for (sizex s = 0; s < steps; ++s) {
        amps[s] = s % 2 ? 1e-3f : -1e-3f;
        frames[s] = int((std::uint64_t(s) * PCM_RATE + 249999) / 250000);
    }
    for (auto _ : bench) {
        if (inPlace) pasteInPlace(pcm.data(), rows.data(), amps.data(), frames.data(), steps);
        else pasteArithmetic(pcm.data(), rows.data(), amps.data(), steps);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    setStepCost(bench);
}
void PasteInPlace(benchmark::State& bench) { paste(bench, true); }
void PasteArithmetic(benchmark::State& bench) { paste(bench, false); }

// A held square at 440 Hz, as the default program plays it.
void HeldSquare(benchmark::State& bench) { run(bench, {284, false, 1, false, 0, 1}); }
void SquareTP10(benchmark::State& bench) { run(bench, {10, false, 1, false, 0, 1}); }
void ToneAndNoiseNP1(benchmark::State& bench) { run(bench, {284, true, 1, false, 0, 1}); }
// Envelope period 1 in level mode: every naive sample is a step.
void EnvelopeTriangleEP1(benchmark::State& bench) { run(bench, {284, false, 1, true, 10, 1}, false, true); }
void EnvelopeSawEP1(benchmark::State& bench) { run(bench, {284, false, 1, true, 12, 1}, false, true); }
// The envelope's saw at the pitch of A4 and A6 (EP 18 and 4), with a tone, as the buzzer patch plays it.
void EnvelopeSawEP18(benchmark::State& bench) { run(bench, {142, false, 1, true, 8, 18}); }
void EnvelopeSawEP4(benchmark::State& bench) { run(bench, {36, false, 1, true, 8, 4}); }

// The same registers through the naive nodes only, without the PCM node.
void NaiveHeldSquare(benchmark::State& bench) { run(bench, {284, false, 1, false, 0, 1}, true); }
void NaiveToneAndNoiseNP1(benchmark::State& bench) { run(bench, {284, true, 1, false, 0, 1}, true); }
void NaiveEnvelopeTriangleEP1(benchmark::State& bench) { run(bench, {284, false, 1, true, 10, 1}, true); }

BENCHMARK(HeldSquare);
BENCHMARK(SquareTP10);
BENCHMARK(ToneAndNoiseNP1);
BENCHMARK(EnvelopeTriangleEP1);
BENCHMARK(EnvelopeSawEP1);
BENCHMARK(EnvelopeSawEP18);
BENCHMARK(EnvelopeSawEP4);
BENCHMARK(PasteInPlace);
BENCHMARK(PasteArithmetic);
BENCHMARK(NaiveHeldSquare);
BENCHMARK(NaiveToneAndNoiseNP1);
BENCHMARK(NaiveEnvelopeTriangleEP1);

}  // namespace
