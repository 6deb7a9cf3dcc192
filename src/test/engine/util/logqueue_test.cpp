// SPDX-License-Identifier: GPL-2.0-or-later
// The log writer thread: asleep while there is nothing to write (no wake-ups
// in an idle host), awake for a line from any thread, the audio thread's own
// queued lines included.
#include "util/logqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/thread_switches.h"

namespace {

// The writer's voluntary context switches so far; none when it is not found.
std::optional<long> writerSwitches() { return voluntarySwitches("tobrelund-log"); }

TEST(LogWriter, SleepsWhileThereIsNothingToWriteAndWakesForALine) {
    testing::internal::CaptureStderr();
    LogQueue::flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::optional<long> before = writerSwitches();
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writerSwitches(), before);  // it polled every 5 ms before: some 60 wake-ups
    // A line queued without waiting, as the audio thread queues it, wakes it: no flush here.
    LogQueue::line("WARN test %s\n", "from the audio thread");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARN test from the audio thread\n");
}

}  // namespace
