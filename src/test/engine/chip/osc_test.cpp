// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/osc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "config/config.h"

namespace {

// Checks Osc, which plays the steps of a Shape for a given period each, and the step arithmetic of
// Shape itself. TableShape makes a shape from listed values, with an intro that plays once before
// the rest loops. The tests render or only catch up spans of time, change the period or the shape
// between them, and compare the samples. The eager flag decides whether a new period applies to
// the step under way or waits for the next one.
class TableShape : public Shape {
public:
    TableShape(const std::vector<int>& values, sizex introLen) : Shape("test", sizex(values.size()), introLen) {
        for (sizex i = 0; i < values.size(); ++i) _data.put(i, values[i]);
    }
};

// Each value equals its index, so the output shows directly which step is playing.
std::vector<int> ramp(int length) {
    std::vector<int> v(length);
    for (int i = 0; i < length; ++i) v[i] = i;
    return v;
}

class OscTest : public testing::Test {
protected:
    // Renders the next n samples.
    static std::vector<int> next(Osc& osc, sizex n) {
        // The target is absolute. With n = 0 it is the current cursor, which yields the last block
        // again, including one that was only caught up.
        const View<int> view = osc.render(osc.cursor() + n);
        std::vector<int> v(view.limit());
        for (sizex i = 0; i < view.limit(); ++i) v[i] = view.at(i);
        return v;
    }
    static std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    Config config;
    Registers registers;
    const TableShape square{{1, 0}, 0};
    // Osc follows this variable, not a copy of its value: assigning to it after the construction
    // changes the length of later steps.
    int period = 3;
};

TEST_F(OscTest, PlaysEachStepForAPeriod) {
    Osc osc(1, registers, "osc", square, period, true);
    osc.start();
    EXPECT_EQ(next(osc, 10), (std::vector<int>{1, 1, 1, 0, 0, 0, 1, 1, 1, 0}));
    // Step 1 with one sample of progress: two more zeros.
    EXPECT_EQ(next(osc, 3), (std::vector<int>{0, 0, 1}));
}

TEST_F(OscTest, AtomSizeScalesTheStep) {
    period = 2;
    Osc osc(3, registers, "osc", square, period, false);
    osc.start();
    // A step lasts atom size times period, 3 * 2 = 6 samples.
    EXPECT_EQ(next(osc, 8), (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST_F(OscTest, PeriodChangeMidStep) {
    struct Case {
        bool eager;
        std::vector<int> second;
    } const cases[] = {
        // The step under way already had 3 samples, so it ends at once.
        {true, {0, 0, 1, 1, 0, 0}},
        // The step under way finishes its 5 samples; later steps last 2.
        {false, {1, 1, 0, 0, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // The previous case left the period at 2, so it is set back before the next Osc starts.
        period = 5;
        Osc osc(1, registers, "osc", square, period, c.eager);
        osc.start();
        EXPECT_EQ(next(osc, 3), (std::vector<int>{1, 1, 1})) << c.eager;
        period = 2;
        EXPECT_EQ(next(osc, sizex(c.second.size())), c.second) << c.eager;
    }
}

TEST_F(OscTest, StepEndingAtTheBlockEndTakesTheNewPeriod) {
    for (bool eager : {true, false}) {
        period = 2;
        Osc osc(1, registers, "osc", square, period, eager);
        osc.start();
        EXPECT_EQ(next(osc, 2), (std::vector<int>{1, 1}));
        // The first step is complete with its 2 samples, so no step is under way that could keep
        // the old period. Both modes therefore give the next step 3 samples.
        period = 3;
        EXPECT_EQ(next(osc, 5), (std::vector<int>{0, 0, 0, 1, 1})) << eager;
    }
}

// However time is cut into blocks, and whichever blocks are only caught up,
// the samples delivered are those of one long render.
TEST_F(OscTest, OutputDoesNotDependOnBlocks) {
    // Intro 5, 6, 7, then 8, 9, 10, 11 for ever.
    const TableShape shape{{5, 6, 7, 8, 9, 10, 11}, 3};
    // The fixed seed gives the same cuts in every run, so a failing trial can be repeated.
    std::mt19937 random(2149);
    for (int p : {1, 2, 3, 7}) {
        for (bool eager : {true, false}) {
            period = p;
            Osc whole(1, registers, "whole", shape, period, eager);
            whole.start();
            const std::vector<int> expected = next(whole, 1000);
            for (int trial = 0; trial < 20; ++trial) {
                Osc cut(1, registers, "cut", shape, period, eager);
                cut.start();
                std::vector<int> got;
                while (cut.cursor() < 1000) {
                    // Between 1 and 40 samples, shortened at the end so that the cursor lands
                    // exactly on 1000, the length of expected.
                    const sizex n = std::min<sizex>(sizex(1 + random() % 40), sizex(1000 - cut.cursor()));
                    // About two of three spans are read directly, the others are caught up first
                    // and read afterwards.
                    if (random() % 3) {
                        got = concat(got, next(cut, n));
                    } else {
                        // Skipped, then asked for after all.
                        cut.catchUp(cut.cursor() + n);
                        // A period changed after the catch-up must not alter the samples of the
                        // span already passed. The old period has to be back before the next span,
                        // or that one would rightly differ from expected.
                        if (random() % 2) period = p + 1;
                        got = concat(got, next(cut, 0));
                        period = p;
                    }
                }
                ASSERT_EQ(got, expected) << "period " << p << " eager " << eager << " trial " << trial;
            }
        }
    }
}

TEST_F(OscTest, CatchUpsBeyond32BitsKeepTheirWholeLength) {
    const TableShape shape{ramp(7), 0};
    const Frames::cursor far = (Frames::cursor(1) << 32) + 10;  // 14 samples into a 21-sample loop, not 10
    Osc whole(1, registers, "whole", shape, period, true);
    Osc halves(1, registers, "halves", shape, period, true);
    whole.start();
    halves.start();
    whole.catchUp(far);
    // Each half spans 2^31 + 5 samples, which fits in 32 bits, so this oscillator is the reference
    // for the single long jump. A span cut to its low 32 bits would leave 10 samples and end up in
    // value 3 instead of 4.
    halves.catchUp(far / 2);
    halves.catchUp(far);
    EXPECT_EQ(whole.cursor(), far);
    // Each value holds 3 samples: sample 14 is the last of value 4.
    EXPECT_EQ(next(whole, 3), (std::vector<int>{4, 5, 5}));
    EXPECT_EQ(next(halves, 3), (std::vector<int>{4, 5, 5}));
}

TEST_F(OscTest, CaughtUpBlockIsWrittenWithTheStepsOfItsTime) {
    Osc osc(1, registers, "osc", square, period, true);
    osc.start();
    osc.catchUp(4);
    period = 1;
    // The samples of the caught-up block are handed out only now, yet they show the period of 3
    // that held while the time passed.
    EXPECT_EQ(next(osc, 0), (std::vector<int>{1, 1, 1, 0}));
    // The cursor is already at 4, so nothing is new.
    EXPECT_EQ(osc.renderNew(4).limit(), 0u);
    // Two samples of step 1 already passed, so it ends at once under the new period.
    EXPECT_EQ(next(osc, 3), (std::vector<int>{1, 0, 1}));
}

TEST_F(OscTest, IntroPlaysOnceAndTheLoopRepeats) {
    // at100 and at200 are the steps expected at these samples. Example for length 10 with intro 4:
    // the loop has 6 steps, sample 100 is at 4 + 96 % 6 = 4 and sample 200 at 4 + 196 % 6 = 8.
    struct Case {
        int length;
        sizex introLen;
        int at100;
        int at200;
    } const cases[] = {
        {32, 31, 31, 31},              // holds its last step
        {64, 0, 100 - 64, 200 - 192},  // loops over all
        {10, 4, 4 + (100 - 4) % 6, 4 + (200 - 4) % 6},
    };
    // One sample per step makes the sample position the number of steps taken.
    period = 1;
    for (const Case& c : cases) {
        const TableShape shape{ramp(c.length), c.introLen};
        Osc osc(1, registers, "osc", shape, period, true);
        osc.start();
        const std::vector<int> got = next(osc, 201);
        for (int i = 0; i < c.length; ++i) ASSERT_EQ(got[i], i) << c.length;
        EXPECT_EQ(got[100], c.at100) << c.length;
        EXPECT_EQ(got[200], c.at200) << c.length;
    }
}

TEST_F(OscTest, AdvanceMatchesRepeatedNext) {
    const TableShape shape{ramp(10), 4};
    for (sizex index = 0; index < 10; ++index) {
        sizex stepped = index;
        // Up to 39 steps lead from any start, in the intro or the loop, through several rounds of
        // the 6-step loop.
        for (std::uint64_t steps = 0; steps < 40; ++steps) {
            ASSERT_EQ(shape.advance(index, steps), stepped) << index << " " << steps;
            stepped = shape.next(stepped);
        }
    }
    // The step count exceeds 32 bits. Index 9 is 5 steps into the loop; 5 + 6000000001 is a
    // multiple of 6, so the result is the loop's first step, 4.
    EXPECT_EQ(shape.advance(9, 6000000001ull), 4 + (5 + 6000000001ull) % 6);
}

TEST_F(OscTest, SetShapeRestartsAtTheNextSample) {
    const TableShape other{{7, 8}, 0};
    for (bool eager : {true, false}) {
        period = 3;
        Osc osc(1, registers, "osc", square, period, eager);
        osc.start();
        EXPECT_EQ(next(osc, 4), (std::vector<int>{1, 1, 1, 0}));
        // Step 1 of the square had only one of its 3 samples. It is dropped along with its
        // progress in both modes, while the cursor runs on from 4 to 11.
        osc.setShape(other);
        EXPECT_EQ(next(osc, 7), (std::vector<int>{7, 7, 7, 8, 8, 8, 7})) << eager;
        EXPECT_EQ(osc.cursor(), 11u);
    }
}

TEST_F(OscTest, StartRestartsAtStepZero) {
    Osc osc(1, registers, "osc", square, period, true);
    osc.start();
    // Leaves the oscillator inside step 1 with two samples played; start must forget both.
    next(osc, 5);
    osc.start();
    EXPECT_EQ(next(osc, 4), (std::vector<int>{1, 1, 1, 0}));
}

}  // namespace
