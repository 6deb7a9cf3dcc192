// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Every line we write: a host whose standard error is a full pipe nobody
// reads must not stall its audio, nor any thread of ours. Lines go into one
// process-wide, preallocated lock-free queue of fixed-size records, which a
// thread of ours writes out in order (never blocked in a write: it waits until
// the descriptor takes more). Any thread may push; a push never allocates,
// locks or blocks. A text that does not fit is dropped and counted, and the
// count is queued as a line of its own once there is room again. The other
// threads write, which waits until their text is out, so that it comes before
// whatever the host writes next; but a bounded time only, and not at all while
// the descriptor takes nothing or the writer is stuck (in a host's log, say).

#include <cstddef>

#include "util/loglevel.h"

namespace LogQueue {

// Queues text for descriptor fd (1 or 2), in records that stay together; false when dropped.
bool push(int fd, const char* text, std::size_t length) noexcept;
// Formats one line (printf formats) into the queue, for standard error.
void line(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Not for the audio thread: queues text for fd behind everything before it and
// returns once it is written, or after 100 ms at most, or at once while the
// descriptor has taken nothing for a while or the writer thread is stuck (the
// text then waits its turn, or is dropped and counted). When
// no writer thread runs (static construction and destruction, a forked child)
// the text is written here, waiting a bounded time. Long texts go in parts.
void write(int fd, const char* text, std::size_t length) noexcept;
// Formats one line (printf formats) and writes it to standard error as write does; never cut.
void print(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Waits until everything queued so far is written, a second at most, for tests.
void flush() noexcept;
// Lines lost on the way (a sink's), counted with the queue's own and reported with them.
void countDropped(std::size_t lines) noexcept;

// Where standard error's text goes instead of descriptor 2 while one is set, for
// a front end whose host has a log of its own: called on the writer thread
// alone (never on the audio thread), with the text as the queue batches it,
// lines that a long one may be cut across calls. Null returns the text to the
// descriptor; once setSink returns, the sink it replaced is not called again,
// unless a call in progress did not return within 100 ms (a host's log waiting
// for a lock the caller holds): that call is left to end by itself, and the
// sink must then not rely on its context. Text written while no writer thread
// runs still goes to the descriptor.
using Sink = void (*)(void* context, const char* text, std::size_t length);
void setSink(Sink sink, void* context) noexcept;

// While it lives (a loaded library's), the writer writes standard output's and
// standard error's text to copies of descriptors 1 and 2 of its own, taken as
// it is built (close-on-exec): a patch that closes descriptor 2 and a file the
// host opens next with that number do not get the log's lines. A host that
// makes descriptor 2 another file is followed, unless the writer saw it closed
// in between. Not in a forked child.
class OwnDescriptors {
public:
    OwnDescriptors() noexcept;
    ~OwnDescriptors();
    OwnDescriptors(const OwnDescriptors&) = delete;
    OwnDescriptors& operator=(const OwnDescriptors&) = delete;
};
// Notes now whether a standard descriptor was closed (after a patch's code ran); not on the audio thread.
void lookAtDescriptors() noexcept;

// Lines written (write, print) while the library loads, before its
// configuration has set the log level, are held from construction on and
// written at release (or destruction) as the level then says: a line that
// starts with a level word below it is left out, any other is written. At most
// 1 MiB is held; more is dropped and counted. One at a time; not the audio
// thread's lines (push, line), which none writes at load.
class Hold {
public:
    Hold() noexcept;
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void release() noexcept;
    // Releases the hold it is given when it is built: a member after the configuration.
    struct Release {
        explicit Release(Hold& hold) noexcept { hold.release(); }
    };

private:
    bool _held = true;
};

// Marks the scope of a host's audio callback: print queues without waiting there,
// as line does, for the few lines the audio path shares with other threads.
class AudioThread {
public:
    AudioThread() noexcept;
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

private:
    const bool _was;
};

}  // namespace LogQueue

// Log lines for the audio thread, in the format of the others.
#define TOBRELUND_RT_LOG_LINE(level, format, ...)                                           \
    (LogLevel::enabled(LogLevel::level)                                                     \
         ? LogQueue::line(#level " %s " format "\n", LOG.name() __VA_OPT__(, ) __VA_ARGS__) \
         : void())
#define TOBRELUND_RT_WARN(format, ...) TOBRELUND_RT_LOG_LINE(WARN, format __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_RT_DEBUG(format, ...) TOBRELUND_RT_LOG_LINE(DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
