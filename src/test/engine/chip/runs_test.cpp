// SPDX-License-Identifier: GPL-2.0-or-later
// The naive chain handed on as runs against the same chain rendered sample by
// sample: the same signal, whatever the registers, the block lengths and the
// mix of the two ways of pulling; and the PCM node's output bit for bit the
// same whether it lists its steps from runs or from samples.
#include "chip/runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "naive_chain.h"
#include "output/pcm.h"
#include "samples.h"

namespace {

// A random register history, short periods often, so that holds, period-1
// runs and mid-step changes all come up.
class History {
public:
    explicit History(std::uint32_t seed) : _seed(seed) {}

    std::uint32_t next(std::uint32_t n) {
        _seed = _seed * 1664525u + 1013904223u;
        return (_seed >> 8) % n;
    }
    int period(int max) { return next(2) ? int(1 + next(6)) : int(1 + next(std::uint32_t(max))); }
    // Changes one register of chain, as a program frame would.
    void change(NaiveChain& chain) {
        Registers& s = chain.registers;
        switch (next(7)) {
            case 0:
                s.setTP(period(4095));
                break;
            case 1:
                s.setNP(period(31));
                break;
            case 2:
                s.setEP(period(300));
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
    }

private:
    std::uint32_t _seed;
};

template <typename T>
std::vector<T> expanded(const Runs<T>& runs) {
    std::vector<T> v(runs.length());
    if (runs.length()) runs.expand(v.data());
    return v;
}

// Runs start at 0, rise strictly and stay inside the block.
template <typename T>
::testing::AssertionResult wellFormed(const Runs<T>& runs) {
    if (!runs.count() || runs.ats()[0] != 0) return ::testing::AssertionFailure() << "no run at 0";
    for (sizex k = 1; k < runs.count(); ++k)
        if (runs.ats()[k] <= runs.ats()[k - 1] || sizex(runs.ats()[k]) >= runs.length())
            return ::testing::AssertionFailure() << "run " << k << " at " << runs.ats()[k];
    return ::testing::AssertionSuccess();
}

TEST(Runs, TheChainAsRunsIsTheChainAsSamples) {
    for (const std::uint32_t seed : {1u, 2149u, 31337u}) {
        SCOPED_TRACE(seed);
        NaiveChain bySamples, byRuns;
        bySamples.start();
        byRuns.start();
        History history(seed), same(seed);
        std::uint32_t cut = seed;
        for (int step = 0; step < 600; ++step) {
            history.change(bySamples);
            same.change(byRuns);
            cut = cut * 1103515245u + 12345u;
            const sizex n = 1 + (cut >> 8) % (cut & 1 ? 9 : 3000);
            const Frames::cursor to = bySamples.level.cursor() + n;
            const std::vector<float> expected = samples(bySamples.level.render(to));
            // Now and then the samples, so that both ways take turns on one chain.
            if ((cut >> 20) % 8 == 0) {
                ASSERT_EQ(samples(byRuns.level.render(to)), expected) << step;
            } else {
                const Runs<float>& runs = byRuns.level.renderRuns(to);
                ASSERT_EQ(runs.length(), n) << step;
                ASSERT_TRUE(wellFormed(runs)) << step;
                ASSERT_EQ(expanded(runs), expected) << step;
                // No progress: the block comes back as samples, written from its runs.
                ASSERT_EQ(samples(byRuns.level.render(to)), expected) << step;
            }
            bySamples.catchUp();
            byRuns.catchUp();
        }
    }
}

TEST(Runs, NoProgressIsNoRuns) {
    NaiveChain chain;
    chain.start();
    EXPECT_EQ(chain.level.renderRuns(0).length(), 0u);
    chain.level.renderRuns(100);
    EXPECT_EQ(chain.level.renderRuns(100).length(), 0u);
    EXPECT_EQ(chain.level.renderRuns(50).length(), 0u);
    EXPECT_EQ(chain.level.cursor(), 100u);
}

// A plain node in front of a level node, so that the PCM node sees samples only.
class SamplesOnly : public Node<float> {
public:
    SamplesOnly(const Registers& registers, Level& level) : Node<float>("SamplesOnly", registers), _level(level) {}

protected:
    void startImpl() override {}
    void renderImpl() override { _buf.fill(_level.render(_cursor + _buf.limit()).begin(0)); }

private:
    Level& _level;
};

TEST(Runs, PCMOutputIsTheSameFromRunsAsFromSamples) {
    for (const int rate : {22050, 44100, 96000}) {
        SCOPED_TRACE(rate);
        NaiveChain bySamples, byRuns;
        SamplesOnly plain(bySamples.registers, bySamples.level);
        PCM fromSamples(bySamples.config, bySamples.registers, plain, rate);
        PCM fromRuns(byRuns.config, byRuns.registers, byRuns.level, rate);
        bySamples.start();
        byRuns.start();
        plain.start();
        fromSamples.start();
        fromRuns.start();
        History history{std::uint32_t(rate)}, same{std::uint32_t(rate)};
        for (int step = 0; step < 300; ++step) {
            history.change(bySamples);
            same.change(byRuns);
            const sizex n = 1 + history.next(700);
            same.next(700);
            const std::vector<float> expected = samples(fromSamples.renderNew(fromSamples.cursor() + n));
            const std::vector<float> got = samples(fromRuns.renderNew(fromRuns.cursor() + n));
            ASSERT_EQ(got.size(), expected.size()) << step;
            // Bit for bit: the same steps at the same positions with the same heights.
            ASSERT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << step;
            bySamples.catchUp();
            byRuns.catchUp();
        }
    }
}

}  // namespace
