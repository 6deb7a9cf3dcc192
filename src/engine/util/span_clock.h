// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Times short spans on the audio thread (a frame) at a third of the cost of a
// steady-clock read: with the processor's time-stamp counter where the kernel
// keeps its own time by it (the counter then runs at one constant rate, the
// same on every core), with the steady clock elsewhere. calibrate() chooses
// and measures the rate once per process, on a thread that may wait a
// millisecond; before it, and without a usable counter, spans are read from
// the steady clock. Any thread; allocates nothing; no system call.

#include <atomic>
#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define TOBRELUND_HAS_TSC 1
#endif

namespace SpanClock {

using Ticks = std::uint64_t;

// Idempotent and thread-safe; the first call takes about a millisecond.
void calibrate();

// Seconds per tick of the counter, or 0: read the steady clock. Set by calibrate() only.
inline std::atomic<double> SECONDS_PER_TICK{0};

// A reading; only the difference of two readings means something, and only
// when both were taken on the same side of calibrate().
inline Ticks now() noexcept {
#ifdef TOBRELUND_HAS_TSC
    if (SECONDS_PER_TICK.load(std::memory_order_relaxed) > 0) return __rdtsc();
#endif
    return Ticks(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The span between two readings, in seconds.
inline double seconds(Ticks span) noexcept {
    const double perTick = SECONDS_PER_TICK.load(std::memory_order_relaxed);
    return perTick > 0 ? double(span) * perTick
                       : std::chrono::duration<double>(std::chrono::steady_clock::duration(span)).count();
}

}  // namespace SpanClock
