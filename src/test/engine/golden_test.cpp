// SPDX-License-Identifier: GPL-2.0-or-later
// Golden snapshots of the whole chain: a fixed register history rendered
// through tone, noise, mixer, envelope, level and PCM, hashed over the output's
// bits. They guard refactors and speed work, which must not change a sample.
// After a deliberate change of the sound, regenerate them with
// TOBRELUND_PRINT_GOLDEN=1 and paste the printed values. They were last
// regenerated when the paster began to sum the steps of one host frame before
// adding them: a change of rounding only, which PasterTest bounds at 1e-6 of
// full scale against pasting each step on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/chip/naive_chain.h"
#include "output/pcm.h"

namespace {

class Chain : public NaiveChain {
public:
    explicit Chain(int pcmRate) : pcm(config, registers, level, pcmRate) {
        start();
        pcm.start();
    }

    // Renders frames, catching up the masked nodes as the instance does, into a running hash.
    void render(Frames::cursor frames) {
        const View<float> block = pcm.renderNew(pcm.cursor() + frames);
        for (sizex i = 0; i < block.limit(); ++i) {
            std::uint32_t bits;
            const float sample = block.at(i);
            std::memcpy(&bits, &sample, sizeof bits);
            hash = (hash ^ bits) * 0x100000001b3u;  // FNV-1a over whole samples
        }
        catchUp();
    }

    PCM pcm;
    std::uint64_t hash = 0xcbf29ce484222325u;
};

// A register history that visits every path: tone and noise alone and
// together, fixed levels and the envelope in every shape, period changes
// mid-step, and blocks from 1 to 600 frames.
std::uint64_t history(int pcmRate, bool shortBlocks) {
    testing::internal::CaptureStderr();  // buffer lines
    Chain chain(pcmRate);
    std::uint32_t seed = 2149;
    const auto next = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 400; ++step) {
        Registers& s = chain.registers;
        switch (next(7)) {
            case 0:
                s.setTP(int(1 + next(4095)));
                break;
            case 1:
                s.setNP(int(1 + next(31)));
                break;
            case 2:
                s.setEP(int(1 + next(600)));
                break;
            case 3:
                s.setLevel4(int(next(16)));
                break;
            case 4:
                chain.env.changeShape(int(next(16)));
                break;
            case 5:
                s.setLevelMode(next(2));
                break;
            case 6:
                s.setToneFlag(next(2));
                s.setNoiseFlag(next(2));
                break;
        }
        chain.render(shortBlocks ? 1 + next(7) : 1 + next(600));
    }
    testing::internal::GetCapturedStderr();
    return chain.hash;
}

TEST(Golden, ChainOutputIsUnchanged) {
    struct Case {
        int rate;
        bool shortBlocks;
        std::uint64_t hash;
    } const cases[] = {
        {44100, false, 0xb21096dc48fcac82u},
        {48000, false, 0x23c8db16d9be05e5u},
        {44100, true, 0x0b857994bce7d813u},
        {96000, true, 0xc390f037a215e10bu},
    };
    const bool print = std::getenv("TOBRELUND_PRINT_GOLDEN");
    for (const Case& c : cases) {
        const std::uint64_t hash = history(c.rate, c.shortBlocks);
        if (print)
            std::printf("        {%d, %s, 0x%016llxu},\n", c.rate, c.shortBlocks ? "true" : "false",
                        (unsigned long long)hash);
        else EXPECT_EQ(hash, c.hash) << c.rate << (c.shortBlocks ? " short blocks" : "");
    }
}

}  // namespace
