// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "chip/registers.h"

namespace {

// Plays a naive signal given as a function of the naive position.
class Signal : public Node<float> {
public:
    Signal(const Registers& registers, std::function<float(Frames::cursor)> level)
        : Node<float>("Signal", registers), _level(std::move(level)) {}

protected:
    void startImpl() override {}
    void renderImpl() override {
        // The level depends on the absolute position, not on the block, so a restarted or
        // differently cut signal yields the same samples.
        for (sizex k = 0; k < _buf.limit(); ++k) _buf.put(k, _level(_cursor + k));
    }

private:
    std::function<float(Frames::cursor)> _level;
};

float silence(Frames::cursor) { return 0; }
float half(Frames::cursor) { return .5f; }

// Squares of two periods and levels, a burst of single-sample changes, and a
// level that is not a sum of simple binary fractions.
float busy(Frames::cursor x) {
    const float tone = (x / 284) % 2 ? .3f : -.2f;
    // The && binds tighter than the ?:, so .1 is added only in the first 300 samples of each 6000,
    // and there in alternate groups of three: 3 to 5, 9 to 11 and so on.
    const float fast = x % 6000 < 300 && (x / 3) % 2 ? .1f : 0;
    const float level = x > 30000 ? .7130001f : 0;
    return tone + fast + level;
}

class PCMTest : public testing::Test {
protected:
    // Starts both nodes, then renders the given block lengths in turn until total frames.
    std::vector<float> run(PCM& pcm, Signal& naive, const std::vector<sizex>& blocks, sizex total) {
        // Both nodes must go back to position 0 together, which also lets a test run the same pair
        // several times.
        naive.start();
        pcm.start();
        std::vector<float> out;
        // The pattern repeats until total is reached, so it must not be empty and needs a nonzero
        // length.
        for (sizex b = 0; out.size() < total; ++b) {
            // The last block is cut to fit: {4096} with a total of 50000 gives 12 full blocks and
            // one of 848.
            const sizex n = std::min<sizex>(blocks[b % blocks.size()], total - sizex(out.size()));
            // The argument is the cursor to reach, not a number of frames; the view holds just the
            // new ones.
            const View<float> block = pcm.renderNew(pcm.cursor() + n);
            EXPECT_EQ(block.limit(), n);
            out.insert(out.end(), block.begin(0), block.begin(n));
        }
        return out;
    }

    const Config config;
    Registers registers;
};

TEST_F(PCMTest, SilenceStaysSilent) {
    Signal naive(registers, silence);
    PCM pcm(config, registers, naive, 44100);
    for (float v : run(pcm, naive, {256}, 4096)) ASSERT_EQ(v, 0.0f);
}

TEST_F(PCMTest, ConstantLevelIsOneScaledStepFromFrameZero) {
    Signal naive(registers, half);
    PCM pcm(config, registers, naive, 44100);
    const MinBLEPs minBLEPs(config, 44100);
    const View<float> table = minBLEPs.table();
    testing::internal::CaptureStderr();
    const std::vector<float> out = run(pcm, naive, {70, 100}, 170);
    // The first block needs naive samples 0 to 391; the last one's step ends 65 frames past the block,
    // and the paster may write Paster::SLACK frames past that.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG buf Resizing PCM to: 70\n"
              "DEBUG buf Resizing Signal to: 392\n"
              "DEBUG buf Resizing _stepAmps to: 392\n"
              "DEBUG buf Resizing _stepAt to: 392\n"
              "DEBUG buf Resizing _stepLandings to: 784\n"
              "DEBUG buf Resizing _pcm to: 151\n"
              "DEBUG buf Resizing PCM to: 100\n"
              "DEBUG buf Resizing Signal to: 567\n"
              "DEBUG buf Resizing _stepAmps to: 567\n"
              "DEBUG buf Resizing _stepAt to: 567\n"
              "DEBUG buf Resizing _stepLandings to: 1134\n"
              "DEBUG buf Resizing _pcm to: 181\n");
    for (sizex j = 0; j < 66; ++j) EXPECT_EQ(out[j], .5f * table.at(1000 * j)) << j;
    for (sizex j = 66; j < out.size(); ++j) EXPECT_EQ(out[j], .5f) << j;
}

TEST_F(PCMTest, BlocksPullTheNaiveSamplesTheirFramesNeed) {
    Signal naive(registers, half);
    PCM pcm(config, registers, naive, 44100);
    naive.start();
    pcm.start();
    pcm.render(1);
    EXPECT_EQ(naive.cursor(), 1u);
    pcm.render(2);
    EXPECT_EQ(naive.cursor(), 6u);
    naive.start();
    pcm.start();
    pcm.render(64);
    EXPECT_EQ(naive.cursor(), 358u);
}

TEST_F(PCMTest, OutputDoesNotDependOnHowFramesAreCutIntoBlocks) {
    constexpr sizex total = 50000;
    Signal naive(registers, busy);
    PCM pcm(config, registers, naive, 44100);
    const std::vector<float> whole = run(pcm, naive, {total}, total);
    const std::vector<std::vector<sizex>> patterns = {
        {1}, {2}, {3}, {5}, {17}, {33}, {64}, {100}, {4096}, {1, 2, 3, 5, 17, 33, 64, 100}, {100, 1, 33, 4096, 2, 5}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(testing::PrintToString(pattern));
        const std::vector<float> cut = run(pcm, naive, pattern, total);
        ASSERT_EQ(cut.size(), whole.size());
        sizex mismatches = 0;
        for (sizex j = 0; j < total && mismatches < 5; ++j) {
            if (std::fabs(cut[j] - whole[j]) > 1e-6f) {
                ADD_FAILURE() << "frame " << j << ": " << cut[j] << " != " << whole[j];
                ++mismatches;
            }
        }
    }
}

// At the lowest rate a long block needs millions of naive samples: they come
// in pieces, so no buffer grows beyond one piece, and the pieces join exactly.
TEST_F(PCMTest, LongBlocksPullTheNaiveSignalInBoundedPieces) {
    constexpr sizex total = 40000;  // 10 million naive samples
    Signal naive(registers, busy);
    PCM pcm(config, registers, naive, PCM::LOWEST_RATE);
    testing::internal::CaptureStderr();
    const std::vector<float> whole = run(pcm, naive, {total}, total);
    const std::string log = testing::internal::GetCapturedStderr();
    // Pieces of 262 frames, 65500 naive samples (the first one from sample 0).
    EXPECT_EQ(log,
              "DEBUG buf Resizing PCM to: 40000\n"
              "DEBUG buf Resizing Signal to: 65251\n"
              "DEBUG buf Resizing _stepAmps to: 65251\n"
              "DEBUG buf Resizing _stepAt to: 65251\n"
              "DEBUG buf Resizing _stepLandings to: 130502\n"
              "DEBUG buf Resizing _pcm to: 343\n"
              "DEBUG buf Resizing Signal to: 65500\n"
              "DEBUG buf Resizing _stepAmps to: 65500\n"
              "DEBUG buf Resizing _stepAt to: 65500\n"
              "DEBUG buf Resizing _stepLandings to: 131000\n");
    EXPECT_EQ(run(pcm, naive, {64}, total), whole);
}

TEST_F(PCMTest, ReactivationForgetsTheOverflowAndTheDc) {
    Signal naive(registers, busy);
    PCM pcm(config, registers, naive, 44100);
    const std::vector<float> first = run(pcm, naive, {128}, 2000);
    run(pcm, naive, {77}, 40000);  // ends in the middle of steps, above level 0
    EXPECT_EQ(run(pcm, naive, {128}, 2000), first);
}

TEST_F(PCMTest, RatesCloseToTheNaiveRateStillRender) {
    Signal naive(registers, busy);
    PCM pcm(config, registers, naive, 249999);
    const std::vector<float> whole = run(pcm, naive, {3000}, 3000);
    const std::vector<float> cut = run(pcm, naive, {1, 7}, 3000);
    for (sizex j = 0; j < 3000; ++j) ASSERT_NEAR(cut[j], whole[j], 1e-6f) << j;
}

TEST_F(PCMTest, RatesOutsideTheServedRangeAreRefused) {
    Signal naive(registers, half);
    for (int rate : {250000, 384000, 999, 1, 0, -44100}) {
        SCOPED_TRACE(rate);
        testing::internal::CaptureStderr();
        try {
            PCM pcm(config, registers, naive, rate);
            ADD_FAILURE() << "constructed";
        } catch (const UnsupportedRate& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(rate)), std::string::npos) << e.what();
        }
        // Nothing is built beyond the node's own buffer, and that is released.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "DEBUG buf Creating Buffer: PCM\nDEBUG buf Destroying Buffer: PCM\n");
    }
}

// The buffers of a node's own, built after its table and released before it.
const std::string NODE_BUFFERS =
    "DEBUG buf Creating Buffer: _stepAmps\n"
    "DEBUG buf Creating Buffer: _stepAt\n"
    "DEBUG buf Creating Buffer: _stepLandings\n"
    "DEBUG buf Creating Buffer: _pcm\n"
    "DEBUG buf Destroying Buffer: _pcm\n"
    "DEBUG buf Destroying Buffer: _stepLandings\n"
    "DEBUG buf Destroying Buffer: _stepAt\n"
    "DEBUG buf Destroying Buffer: _stepAmps\n";

TEST_F(PCMTest, ConstructionAndDestructionLogInOrder) {
    Signal naive(registers, half);
    testing::internal::CaptureStderr();
    { PCM pcm(config, registers, naive, 48000); }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string head = "DEBUG buf Creating Buffer: PCM\nDEBUG buf Creating Buffer: _minBLEPs\n";
    const std::string tail =
        "DEBUG output Finished creating minBLEPs.\n"
        "DEBUG buf Destroying Buffer: accumulator\n" +
        NODE_BUFFERS +
        "DEBUG buf Destroying Buffer: _minBLEPRows\n"
        "DEBUG buf Destroying Buffer: _minBLEPs\n"
        "DEBUG buf Destroying Buffer: PCM\n";
    EXPECT_EQ(log.substr(0, head.size()), head);
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// Nodes built outside a library share one table while any of them lives,
// whatever their rates; the last one frees it. A node given a table takes that one.
TEST_F(PCMTest, NodesShareOneTableAtEveryRate) {
    Signal naive(registers, half);
    testing::internal::CaptureStderr();
    {
        PCM first(config, registers, naive, 47000);
        const std::string built = testing::internal::GetCapturedStderr();
        EXPECT_NE(built.find("Creating 1000 minBLEPs."), std::string::npos) << built;
        for (const int rate : {47000, 47001, 96000}) {
            SCOPED_TRACE(rate);
            testing::internal::CaptureStderr();
            {
                PCM other(config, registers, naive, rate);
                EXPECT_EQ(other.minBLEPs().shared(), first.minBLEPs().shared());
                EXPECT_DOUBLE_EQ(other.minBLEPs().ratio(), rate / 250000.0);
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "DEBUG buf Creating Buffer: PCM\n" + NODE_BUFFERS + "DEBUG buf Destroying Buffer: PCM\n");
        }
        const auto given = std::make_shared<const MinBLEPTable>(config);
        const PCM withTable(config, registers, naive, 44100, given);
        EXPECT_EQ(withTable.minBLEPs().shared(), given);
        testing::internal::CaptureStderr();
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Destroying Buffer: _minBLEPs"), std::string::npos);
}

}  // namespace
