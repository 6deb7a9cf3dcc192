#pragma once
// Times short spans on the audio thread (a frame) at a third of the cost of a
// steady-clock read: with the processor's time-stamp counter where the kernel
// keeps its own time by it (the counter then runs at one constant rate, the
// same on every core), with the steady clock elsewhere. calibrate() chooses
// and measures the rate once per process, on a thread that may wait a
// millisecond; before it, and without a usable counter, spans are read from
// the steady clock. Any thread; allocates nothing; no system call.

#include <cstdint>

namespace SpanClock {

using Ticks = std::uint64_t;

// Idempotent and thread-safe; the first call takes about a millisecond.
void calibrate();
// A reading; only the difference of two readings means something, and only
// when both were taken on the same side of calibrate().
Ticks now() noexcept;
// The span between two readings, in seconds.
double seconds(Ticks span) noexcept;

}  // namespace SpanClock
