// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/logqueue.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/loading_process.h"

namespace {

constexpr std::size_t RECORDS = 2048;  // a power of two; 512 KiB in all
constexpr std::size_t TEXT = 248;
constexpr std::size_t LINE = 1024;  // the longest line() formats; longer lines are cut
// How often the writer looks again while the descriptor takes nothing; with
// nothing to write it sleeps until a text comes.
constexpr std::chrono::milliseconds IDLE{5};
// At unload, how long a descriptor that takes nothing is waited for before the rest is abandoned;
// also the longest a write waits when no writer thread runs.
constexpr std::chrono::seconds GIVE_UP{1};
// How long the descriptor takes nothing before writers stop waiting for their text to go out;
// also the most a writer waits for its text or for room, whatever the writer thread is in
// (a host's log that waits for a lock the writing thread holds): then the text waits its
// turn, or is dropped and counted, and writers stop waiting until the writer moves on.
constexpr std::chrono::milliseconds STALL{100};
// The most one write queues at once: the rest goes once that part is out.
constexpr std::size_t PART = RECORDS / 4 * TEXT;

static_assert((RECORDS & (RECORDS - 1)) == 0);

// Whether the writer thread takes texts: constant-initialised, so false until the
// queue is built, and again from its destruction on and in a forked child.
std::atomic<bool> ACCEPTING{false};

// The sink that takes standard error's text, if any: swapped under the mutex,
// which the writer takes to read it and to mark its call, never across the call.
std::mutex SINK_MUTEX;
std::condition_variable SINK_RETURNED;  // a call of the sink ended
LogQueue::Sink SINK = nullptr;
void* SINK_CONTEXT = nullptr;
bool SINK_CALLING = false;  // the writer is in a call of the sink it read last
std::atomic<bool> SINK_SET{false};

// Writes on the calling thread, waiting at most GIVE_UP for a descriptor that
// takes nothing, and not at all after such a wait until a write gets through.
void writeHere(int fd, const char* data, std::size_t size) noexcept {
    static std::atomic<bool> givenUp{false};
    auto until = std::chrono::steady_clock::now() + (givenUp.load() ? std::chrono::seconds(0) : GIVE_UP);
    while (size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, int(std::max<long>(0, long(left.count()))));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL))) return;  // nowhere to write: dropped
        if (polled == 0) {
            givenUp = true;
            return;
        }
        // A pipe that polls writable takes PIPE_BUF bytes without blocking.
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (n > 0) {
            data += n, size -= std::size_t(n);
            givenUp = false;
            until = std::chrono::steady_clock::now() + GIVE_UP;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

struct Record {
    // Free for position p when p, written when p + 1 (the bounded queue of D. Vyukov).
    std::atomic<std::size_t> sequence;
    unsigned char fd;
    unsigned short length;
    char text[TEXT];
};

class Queue {
public:
    Queue() {
        for (std::size_t i = 0; i < RECORDS; ++i) _records[i].sequence.store(i, std::memory_order_relaxed);
        _thread = std::thread(&Queue::run, this);
        pthread_setname_np(_thread.native_handle(), "tobrelund-log");
        // The child of a fork has no writer thread.
        pthread_atfork(nullptr, nullptr, [] { ACCEPTING = false; });
        ACCEPTING = true;
    }
    // False when the writer is still in a sink call that did not return in time:
    // it is left to return by itself, and the queue must stay where it is.
    bool stop() {
        ACCEPTING = false;
        std::unique_lock<std::mutex> lock(_mutex);
        _stopping = true;
        _stoppingSeen = true;
        wakeWriter();
        _wake.notify_all();
        // A descriptor that takes nothing is given up after GIVE_UP; a sink has as long again.
        if (!_progress.wait_for(lock, 2 * GIVE_UP, [&] { return !_running; }) && _inSink) {
            _thread.detach();
            return false;
        }
        lock.unlock();
        _thread.join();
        return true;
    }

    bool push(int fd, const char* text, std::size_t length) noexcept {
        noteDropped();
        const bool queued = put(fd, text, length);
        if (!queued) ++_dropped;
        // Against the writer's store of _sleeping then load of the records: one of the two sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (_sleeping.load(std::memory_order_relaxed)) wakeWriter();
        return queued;
    }

    // Queues one part and waits until it is written, unless the writer is stuck or gone,
    // and never longer than STALL.
    void write(int fd, const char* text, std::size_t length) noexcept {
        std::unique_lock<std::mutex> lock(_mutex);
        std::size_t end = 0;
        noteDropped();
        const auto until = std::chrono::steady_clock::now() + STALL;
        // A queue full of the audio thread's lines has room again soon, unless the writer is stuck.
        while (!put(fd, text, length, &end)) {
            if (_stalled || _late || !_running) {
                ++_dropped;
                return;
            }
            wakeWriter();
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                _late = true;
                ++_dropped;
                return;
            }
            _progress.wait_until(lock, std::min(until, now + IDLE));
        }
        if (!waitFor(end, lock, until)) _late = true;
    }

    // Waits until the writer has passed every record claimed so far, unless it is stuck or gone, GIVE_UP at most.
    void flush() noexcept {
        std::unique_lock<std::mutex> lock(_mutex);
        waitFor(_head.load(), lock, std::chrono::steady_clock::now() + GIVE_UP);
    }

    void countDropped(std::size_t lines) noexcept { _dropped += lines; }

private:
    void noteDropped() noexcept {
        if (const std::size_t dropped = _dropped.exchange(0)) {
            char note[80];
            const int n = std::snprintf(note, sizeof note, "WARN log %zu line(s) dropped.\n", dropped);
            if (!put(2, note, std::size_t(n))) _dropped += dropped;
        }
    }

    // A futex wake, and only while the writer sleeps: never a lock, so the audio thread may call it.
    void wakeWriter() noexcept {
        _signal.fetch_add(1, std::memory_order_release);
        _signal.notify_one();
    }

    bool recordReady(std::size_t tail) const noexcept {
        return _records[tail % RECORDS].sequence.load(std::memory_order_acquire) == tail + 1;
    }

    // With nothing to write the writer sleeps, lock let go, until a text or the end comes: no wake-ups while idle.
    void sleep(std::size_t tail, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        _sleeping.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const unsigned seen = _signal.load(std::memory_order_acquire);
        if (!recordReady(tail) && !_stoppingSeen.load()) _signal.wait(seen, std::memory_order_acquire);
        _sleeping.store(false, std::memory_order_relaxed);
        lock.lock();
    }

    // False when until came first.
    bool waitFor(std::size_t end, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
        wakeWriter();
        // Each of these changes under the lock, with a notification.
        return _progress.wait_until(lock, until,
                                    [&] { return _written.load() >= end || _stalled || _late || !_running; });
    }

    // Claims the records for the whole text at once, so nothing comes between its parts.
    bool put(int fd, const char* text, std::size_t length, std::size_t* end = nullptr) noexcept {
        const std::size_t count = std::max<std::size_t>(1, (length + TEXT - 1) / TEXT);
        if (count > RECORDS) return false;
        std::size_t head = _head.load(std::memory_order_relaxed);
        for (;;) {
            // Records free up in order: when the last one is free, so are the others.
            const std::size_t last = head + count - 1;
            const std::size_t sequence = _records[last % RECORDS].sequence.load(std::memory_order_acquire);
            if (sequence < last) return false;  // the writer has not got there yet: full
            if (sequence == last) {
                if (_head.compare_exchange_weak(head, head + count, std::memory_order_relaxed)) break;
            } else {
                head = _head.load(std::memory_order_relaxed);  // another producer took it
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            Record& record = _records[(head + i) % RECORDS];
            const std::size_t part = std::min(TEXT, length - std::min(length, i * TEXT));
            record.fd = (unsigned char)fd;
            record.length = (unsigned short)part;
            std::memcpy(record.text, text + i * TEXT, part);
            record.sequence.store(head + i + 1, std::memory_order_release);
        }
        if (end) *end = head + count;
        return true;
    }

    void run() {
        char batch[PIPE_BUF];
        std::size_t tail = 0;
        std::unique_lock<std::mutex> lock(_mutex);
        struct Gone {
            Queue& queue;
            ~Gone() {
                queue._running = false;
                queue._progress.notify_all();
            }
        } const gone{*this};
        for (;;) {
            std::size_t size = 0;
            int fd = -1;
            // Consecutive records for one descriptor, up to one write that a pipe takes whole.
            for (;;) {
                Record& record = _records[tail % RECORDS];
                if (record.sequence.load(std::memory_order_acquire) != tail + 1) break;
                if ((fd >= 0 && record.fd != fd) || size + record.length > sizeof batch) break;
                fd = record.fd;
                std::memcpy(batch + size, record.text, record.length);
                size += record.length;
                record.sequence.store(tail + RECORDS, std::memory_order_release);
                ++tail;
            }
            if (size) {
                if (!(fd == 2 && sink(batch, size, lock)) && !writeAll(fd, batch, size, lock))
                    return;  // abandoned at unload
                _written.store(tail);
                _late = false;
                _progress.notify_all();
                continue;
            }
            _written.store(tail);
            _progress.notify_all();
            if (_stopping) return;
            sleep(tail, lock);
        }
    }

    // Hands the text to the sink, if one is set, without holding the queue's
    // lock: a host's log may take its time. False when there is none.
    // A host thread that replaces the sink waits for the call only a bounded time.
    bool sink(const char* data, std::size_t size, std::unique_lock<std::mutex>& lock) {
        if (!SINK_SET.load(std::memory_order_acquire)) return false;
        lock.unlock();
        LogQueue::Sink current;
        void* context;
        {
            const std::lock_guard<std::mutex> guard(SINK_MUTEX);
            current = SINK, context = SINK_CONTEXT;
            SINK_CALLING = current != nullptr;
        }
        if (current) {
            _inSink = true;
            current(context, data, size);
            _inSink = false;
            const std::lock_guard<std::mutex> guard(SINK_MUTEX);
            SINK_CALLING = false;
            SINK_RETURNED.notify_all();
        }
        lock.lock();
        return current != nullptr;
    }

    // Writes only what the descriptor takes without blocking; false once given up at unload.
    bool writeAll(int standard, const char* data, std::size_t size, std::unique_lock<std::mutex>& lock) {
        auto stuckSince = std::chrono::steady_clock::now();
        while (size) {
            const int fd = target(standard);
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 0);
            if (polled > 0 && (ready.revents & (POLLERR | POLLNVAL))) return true;  // nowhere to write: dropped
            if (polled > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n > 0) {
                    data += n, size -= std::size_t(n);
                    stuckSince = std::chrono::steady_clock::now();
                    if (_stalled) {
                        _stalled = false;
                        _progress.notify_all();
                    }
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
            }
            const auto stuck = std::chrono::steady_clock::now() - stuckSince;
            if (_stopping && stuck > GIVE_UP) return false;
            if (!_stalled && stuck > STALL) {
                _stalled = true;
                _progress.notify_all();
            }
            _wake.wait_for(lock, IDLE);
        }
        return true;
    }

public:
    // Takes (true) or ends (false) the queue's own copies of descriptors 1 and 2.
    void own(bool taking) noexcept {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (int standard = 1; standard <= 2; ++standard) {
            Own& own = _own[standard - 1];
            if (own.fd >= 0) ::close(own.fd);
            own = Own{};
            if (taking) own.fd = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
        }
    }

    // Whether a standard descriptor has been seen closed since the copy was
    // taken; for the writer's next look, from any thread but the audio thread.
    void look() noexcept {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (int standard = 1; standard <= 2; ++standard) (void)target(standard);
    }

private:
    // A copy of a standard descriptor, taken when the library loads: a patch
    // that closes the host's descriptor 2 and a file the host opens next, which
    // gets that number, do not take the log's lines. A host that makes the
    // descriptor another file (dup2) is followed, unless it was seen closed
    // since: a number closed and taken again is not the host's standard error.
    struct Own {
        int fd = -1;
        bool closedSeen = false;
    };

    // PRECONDITION: _mutex is held.
    int target(int standard) noexcept {
        if (standard < 1 || standard > 2) return standard;
        Own& own = _own[standard - 1];
        if (own.fd < 0) return standard;
        struct stat now, copy;
        if (::fstat(standard, &now) != 0) {
            own.closedSeen = true;
            return own.fd;
        }
        if (!own.closedSeen && ::fstat(own.fd, &copy) == 0 &&
            (now.st_dev != copy.st_dev || now.st_ino != copy.st_ino)) {
            const int again = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
            if (again >= 0) {
                ::close(own.fd);
                own.fd = again;
            }
        }
        return own.fd;
    }

    Own _own[2];
    Record _records[RECORDS];
    alignas(64) std::atomic<std::size_t> _head{0};
    alignas(64) std::atomic<std::size_t> _written{0};
    std::atomic<std::size_t> _dropped{0};
    // The writer thread holds it but in its pauses; writers wait on it for their text.
    std::mutex _mutex;
    std::condition_variable _wake;     // the writer's pauses at a stuck descriptor, cut short by stopping
    std::atomic<unsigned> _signal{0};  // bumped for a writer that sleeps with nothing to write
    std::atomic<bool> _sleeping{false};
    std::atomic<bool> _stoppingSeen{false};  // _stopping, for the writer's look before it sleeps
    std::condition_variable _progress;       // for the writers: _written, _stalled or _running changed
    bool _stopping = false;                  // guarded by _mutex, like the two below
    bool _stalled = false;                   // the descriptor has taken nothing for STALL
    bool _running = true;
    bool _late = false;                // a writer's wait ran out: no more waits until the writer moves on
    std::atomic<bool> _inSink{false};  // the writer is in the sink, which may not come back while we wait
    std::thread _thread;
};

// Built with the loggers and before anything that logs, destroyed after; in a
// forked child never: its writer thread, and the waits on its conditions, are
// the parent's (see LoadingProcess).
class Holder {
public:
    Holder() { new (_storage) Queue; }
    ~Holder() {
        if (!_process.isThisOne()) return;
        if (queue().stop()) queue().~Queue();  // else the writer is left where it is, as the process exits
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    Queue& queue() { return *std::launder(reinterpret_cast<Queue*>(_storage)); }

private:
    const LoadingProcess _process;
    alignas(Queue) unsigned char _storage[sizeof(Queue)];
};

Holder HOLDER __attribute__((init_priority(101)));

// Keeps our image mapped until the process ends. Only outside a dlclose: there it is too late.
void keepImage() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepImage), &info) && info.dli_fname)
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool LogQueue::push(int fd, const char* text, std::size_t length) noexcept {
    return HOLDER.queue().push(fd, text, length);
}

void LogQueue::line(const char* format, ...) noexcept {
    char text[LINE];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t length = std::min(std::size_t(n), sizeof text - 1);
    if (length == sizeof text - 1) text[length - 1] = '\n';  // cut, but still a line
    push(2, text, length);
}

namespace {

constexpr std::size_t HELD_MOST = 1 << 20;
std::atomic<bool> HOLDING{false};
std::mutex HELD_MUTEX;
struct Held {
    int fd;
    std::string text;
};
std::vector<Held> HELD;  // under HELD_MUTEX
std::size_t HELD_SIZE = 0;

// False when the text is not held (no hold, or it has just ended).
bool held(int fd, const char* text, std::size_t length) noexcept {
    if (!HOLDING.load(std::memory_order_acquire)) return false;
    const std::lock_guard<std::mutex> lock(HELD_MUTEX);
    if (!HOLDING.load(std::memory_order_relaxed)) return false;
    if (HELD_SIZE + length > HELD_MOST) {
        LogQueue::countDropped(1);
        return true;
    }
    try {
        HELD.push_back({fd, std::string(text, length)});
        HELD_SIZE += length;
    } catch (...) {
        LogQueue::countDropped(1);
    }
    return true;
}

// Whether a held line is let through by the level now set: one that starts with a level word is checked.
bool letThrough(std::string_view line) {
    static constexpr std::pair<std::string_view, LogLevel::Level> WORDS[] = {
        {"ERROR ", LogLevel::ERROR}, {"WARN ", LogLevel::WARN}, {"INFO ", LogLevel::INFO}, {"DEBUG ", LogLevel::DEBUG}};
    for (const auto& [word, level] : WORDS)
        if (line.substr(0, word.size()) == word) return LogLevel::enabled(level);
    return true;
}

}  // namespace

LogQueue::Hold::Hold() noexcept { HOLDING.store(true, std::memory_order_release); }

void LogQueue::Hold::release() noexcept {
    if (!_held) return;
    _held = false;
    std::vector<Held> lines;
    {
        const std::lock_guard<std::mutex> lock(HELD_MUTEX);
        HOLDING.store(false, std::memory_order_release);
        lines.swap(HELD);
        HELD_SIZE = 0;
    }
    for (const Held& entry : lines) {
        std::string_view rest = entry.text;
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline == std::string_view::npos ? rest.size() : newline + 1);
            if (letThrough(line)) write(entry.fd, line.data(), line.size());
            rest.remove_prefix(line.size());
        }
    }
}

void LogQueue::write(int fd, const char* text, std::size_t length) noexcept {
    if (held(fd, text, length)) return;
    while (length) {
        std::size_t part = length;
        if (part > PART) {
            // Cut after a line where there is one, so that lines stay whole.
            part = PART;
            for (std::size_t i = PART; i > 0; --i)
                if (text[i - 1] == '\n') {
                    part = i;
                    break;
                }
        }
        if (ACCEPTING) HOLDER.queue().write(fd, text, part);
        else writeHere(fd, text, part);
        text += part, length -= part;
    }
}

void LogQueue::setSink(Sink sink, void* context) noexcept {
    std::unique_lock<std::mutex> guard(SINK_MUTEX);
    SINK = sink;
    SINK_CONTEXT = context;
    SINK_SET.store(sink != nullptr, std::memory_order_release);
    // The call in progress, if any, is of the sink replaced; STALL at most. A
    // writer still in it returns into our code whenever the host's log lets it,
    // which an unload must not come before: the image then stays until the process ends.
    if (!SINK_RETURNED.wait_for(guard, STALL, [] { return !SINK_CALLING; })) keepImage();
}

LogQueue::OwnDescriptors::OwnDescriptors() noexcept {
    if (ACCEPTING) HOLDER.queue().own(true);
}

LogQueue::OwnDescriptors::~OwnDescriptors() {
    if (ACCEPTING) HOLDER.queue().own(false);
}

void LogQueue::lookAtDescriptors() noexcept {
    if (ACCEPTING) HOLDER.queue().look();
}

void LogQueue::countDropped(std::size_t lines) noexcept {
    if (ACCEPTING) HOLDER.queue().countDropped(lines);
}

namespace {
thread_local bool onAudioThread = false;
}

LogQueue::AudioThread::AudioThread() noexcept : _was(onAudioThread) { onAudioThread = true; }

LogQueue::AudioThread::~AudioThread() { onAudioThread = _was; }

void LogQueue::print(const char* format, ...) noexcept {
    char text[LINE];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0 && onAudioThread) {
        // As line does: never waits, never allocates.
        std::size_t length = std::min(std::size_t(n), sizeof text - 1);
        if (length == sizeof text - 1) text[length - 1] = '\n';
        push(2, text, length);
    } else if (n >= 0 && std::size_t(n) < sizeof text) {
        write(2, text, std::size_t(n));
    } else if (n >= 0) {
        try {
            std::string longer(std::size_t(n) + 1, '\0');
            std::vsnprintf(longer.data(), longer.size(), format, again);
            write(2, longer.data(), std::size_t(n));
        } catch (...) {
            text[sizeof text - 2] = '\n';  // out of memory: cut, but still a line
            write(2, text, sizeof text - 1);
        }
    }
    va_end(again);
}

void LogQueue::flush() noexcept {
    if (ACCEPTING) HOLDER.queue().flush();
}
