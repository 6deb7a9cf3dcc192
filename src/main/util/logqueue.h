#pragma once
// Lines written on the audio thread: a host whose standard error is a full
// pipe must not stall its audio. They go into one process-wide, preallocated
// lock-free queue of fixed-size records, which a thread of ours writes out in
// order (never blocked in a write: it waits until the descriptor takes more).
// Any thread may push; a push never allocates, locks or blocks. A text that
// does not fit is dropped and counted, and the count is queued as a line of
// its own once there is room again.

#include <cstddef>

namespace LogQueue {

// Queues text for descriptor fd (1 or 2), in records that stay together; false when dropped.
bool push(int fd, const char* text, std::size_t length) noexcept;
// Formats one line (printf formats) into the queue, for standard error.
void line(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Waits until everything queued so far is written, for tests and shutdown.
void flush() noexcept;

}  // namespace LogQueue

// Log lines for the audio thread, in the format of the others.
#define TOBRELUND_RT_LOG_LINE(level, format, ...) \
    LogQueue::line(level " %s " format "\n", LOG.name() __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_RT_WARN(format, ...) TOBRELUND_RT_LOG_LINE("WARN", format __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_RT_DEBUG(format, ...) TOBRELUND_RT_LOG_LINE("DEBUG", format __VA_OPT__(, ) __VA_ARGS__)
