// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/span_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Whatever it reads by, a span agrees with the steady clock's over the same span.
TEST(SpanClock, MeasuresWhatTheSteadyClockMeasures) {
    for (const bool calibrated : {false, true}) {
        if (calibrated) SpanClock::calibrate();
        const auto steadyStart = std::chrono::steady_clock::now();
        const SpanClock::Ticks start = SpanClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double measured = SpanClock::seconds(SpanClock::now() - start);
        const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
        EXPECT_GE(measured, 0.020) << calibrated;
        EXPECT_NEAR(measured, steady, steady * 0.01) << calibrated;
    }
}

}  // namespace
