// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/node.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/config.h"
#include "samples.h"

namespace {

// Writes each sample's own position, and counts its rendering steps.
class CountingNode : public Node<int> {
public:
    explicit CountingNode(const Registers& registers) : Node<int>("Counting", registers) {}

    // One entry per renderImpl call: the size tells how many steps were rendered, the values how
    // long each was.
    std::vector<sizex> limits;
    int starts = 0;

protected:
    void startImpl() override { ++starts; }
    // While this runs, _buf already has the length of the step and _cursor is still the position
    // of its first sample.
    void renderImpl() override {
        limits.push_back(_buf.limit());
        for (sizex i = 0; i < _buf.limit(); ++i) _buf.put(i, int(_cursor + i));
    }
};

class NodeTest : public testing::Test {
protected:
    Config config;
    Registers registers;
    CountingNode node{registers};
};

TEST_F(NodeTest, UnstartedNodeRendersNothing) {
    EXPECT_EQ(node.render(1000).limit(), 0u);
    node.catchUp(1000);
    // An unstarted node stands at the largest position, so no target lies ahead of it and nothing
    // is rendered.
    EXPECT_EQ(node.cursor(), Frames::CURSOR_MAX);
    EXPECT_TRUE(node.limits.empty());
}

TEST_F(NodeTest, NoProgressAfterStart) {
    node.start();
    EXPECT_EQ(node.starts, 1);
    EXPECT_EQ(node.cursor(), 0u);
    EXPECT_EQ(node.render(0).limit(), 0u);
    EXPECT_EQ(node.renderNew(0).limit(), 0u);
    EXPECT_TRUE(node.limits.empty());
}

TEST_F(NodeTest, RendersEachSampleOnce) {
    node.start();
    const View<int> first = node.render(480);
    ASSERT_EQ(node.limits, std::vector<sizex>{480});
    ASSERT_EQ(first.limit(), 480u);
    EXPECT_EQ(first.at(0), 0);
    EXPECT_EQ(first.at(479), 479);

    // Asking for the same position again returns the last block without a new step. renderNew
    // differs: it hands out only fresh samples, so here it is empty.
    const View<int> again = node.render(480);
    EXPECT_EQ(node.limits.size(), 1u);
    EXPECT_EQ(samples(again), samples(first));
    EXPECT_EQ(node.renderNew(480).limit(), 0u);
    EXPECT_EQ(node.limits.size(), 1u);
}

TEST_F(NodeTest, CatchUpRendersLikeRender) {
    node.start();
    node.render(480);
    // A target behind the cursor is ignored; a node never moves back except through start.
    node.catchUp(200);
    EXPECT_EQ(node.cursor(), 480u);
    EXPECT_EQ(node.limits.size(), 1u);

    node.catchUp(960);
    EXPECT_EQ(node.cursor(), 960u);
    EXPECT_EQ(node.limits, (std::vector<sizex>{480, 480}));
    // The caught-up block is the one a render to 960 would have produced.
    const View<int> block = node.render(960);
    EXPECT_EQ(block.at(0), 480);
    EXPECT_EQ(block.at(479), 959);
}

TEST_F(NodeTest, LongSpansKeepTheirWholeLength) {
    node.start();
    // Catching up works in chunks of at most STEP samples, so a long unread span does not need one
    // huge buffer.
    constexpr sizex STEP = CountingNode::CATCH_UP_STEP;
    node.catchUp(3 * Frames::cursor(STEP) + 5);  // nobody reads it: bounded steps
    EXPECT_EQ(node.limits, (std::vector<sizex>{STEP, STEP, STEP, 5}));
    EXPECT_EQ(node.cursor(), 3 * Frames::cursor(STEP) + 5);
    // A render is one step, never cut to 32 bits; beyond them it is refused untouched.
    EXPECT_THROW(node.render(node.cursor() + (Frames::cursor(1) << 32)), std::length_error);
    // The length check has to come before any change of state: after the exception the cursor and
    // the step count are as they were.
    EXPECT_EQ(node.cursor(), 3 * Frames::cursor(STEP) + 5);
    EXPECT_EQ(node.limits.size(), 4u);
}

TEST_F(NodeTest, ReactivationKeepsTheLastBlockForRenderOnly) {
    node.start();
    node.render(10);
    node.render(25);
    node.start();
    EXPECT_EQ(node.starts, 2);
    EXPECT_EQ(node.cursor(), 0u);
    // start resets the position but not the buffer, so render(0) still shows samples 10 to 24 of
    // the earlier run, 15 in all. renderNew(0) gives nothing, and the next real render counts from
    // 0 again.
    const View<int> last = node.render(0);
    ASSERT_EQ(last.limit(), 15u);
    EXPECT_EQ(last.at(0), 10);
    EXPECT_EQ(node.renderNew(0).limit(), 0u);
    EXPECT_EQ(node.render(3).at(2), 2);
}

}  // namespace
