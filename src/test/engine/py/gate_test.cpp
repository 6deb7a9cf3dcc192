// SPDX-License-Identifier: GPL-2.0-or-later
// The heavy-work gate: frames never wait for it, and frames it turned away run
// before the next heavy work starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "py/gate.h"

namespace {

using namespace std::chrono_literals;

TEST(Gate, FramesTurnedAwayRunBeforeTheNextHeavyWork) {
    WaitingFrame waiting;
    {
        std::thread first([] {
            const HeavyPythonWork heavy;
            std::this_thread::sleep_for(40ms);
        });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(LightPythonWork());  // turned away, without waiting
        waiting.turnedAway();
        waiting.turnedAway();  // still one frame
        first.join();
    }
    std::atomic<bool> started{false};
    std::thread second([&] {
        const HeavyPythonWork heavy;
        started = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(started);  // the waiting frame has not run yet
    EXPECT_TRUE(LightPythonWork());
    waiting.settle();
    second.join();
    EXPECT_TRUE(started);
}

TEST(Gate, AFrameThatNeverRunsHoldsHeavyWorkBackOnceUntilItIsTriedAgain) {
    WaitingFrame abandoned;
    abandoned.turnedAway();
    { const HeavyPythonWork work; }  // returns: the wait is bounded
    // Given up on: the next heavy work, and an import between two lines, go ahead at once.
    EXPECT_FALSE(HeavyPythonWork::framesWaiting());
    const auto before = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) const HeavyPythonWork again;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2 * HeavyPythonWork::MAX_YIELD);
    abandoned.turnedAway();  // its host renders it again, and Python is still busy
    EXPECT_TRUE(HeavyPythonWork::framesWaiting());
    abandoned.settle();
    EXPECT_FALSE(HeavyPythonWork::framesWaiting());
}

}  // namespace
