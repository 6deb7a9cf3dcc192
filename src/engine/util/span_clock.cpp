// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/span_clock.h"

#include <fstream>
#include <string>

namespace {

#ifdef TOBRELUND_HAS_TSC
using Steady = std::chrono::steady_clock;

// The kernel chooses the counter for its clock only once it found it constant and synchronised across cores.
bool kernelTimesByCounter() {
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return source >> name && name == "tsc";
}

double measureSecondsPerTick() {
    // Long enough that the reads' own jitter (tens of nanoseconds) is below 1e-4 of it.
    constexpr auto SPAN = std::chrono::milliseconds(1);
    const Steady::time_point start = Steady::now();
    const unsigned long long startTicks = __rdtsc();
    Steady::time_point end;
    do end = Steady::now();
    while (end - start < SPAN);
    const unsigned long long ticks = __rdtsc() - startTicks;
    return ticks ? std::chrono::duration<double>(end - start).count() / double(ticks) : 0;
}
#endif

}  // namespace

void SpanClock::calibrate() {
#ifdef TOBRELUND_HAS_TSC
    static const bool calibrated = [] {
        if (kernelTimesByCounter()) SECONDS_PER_TICK.store(measureSecondsPerTick(), std::memory_order_release);
        return true;
    }();
    (void)calibrated;
#endif
}
