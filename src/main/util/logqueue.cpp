#include "util/logqueue.h"

#include <poll.h>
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
#include <thread>

namespace {

constexpr std::size_t RECORDS = 2048;  // a power of two; 512 KiB in all
constexpr std::size_t TEXT = 248;
constexpr std::size_t LINE = 1024;     // the longest line() formats; longer lines are cut
// How long the writer sleeps with nothing to write, and while the descriptor takes nothing.
constexpr std::chrono::milliseconds IDLE{5};
// At unload, how long a descriptor that takes nothing is waited for before the rest is abandoned.
constexpr std::chrono::seconds GIVE_UP{1};

static_assert((RECORDS & (RECORDS - 1)) == 0);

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
    }
    ~Queue() {
        {
            std::lock_guard<std::mutex> lock(_stopMutex);
            _stopping = true;
        }
        _stopCut.notify_all();
        _thread.join();
    }

    bool push(int fd, const char* text, std::size_t length) noexcept {
        if (const std::size_t dropped = _dropped.exchange(0)) {
            char note[80];
            const int n = std::snprintf(note, sizeof note, "WARN log %zu line(s) dropped.\n", dropped);
            if (!put(2, note, std::size_t(n))) _dropped += dropped;
        }
        if (put(fd, text, length)) return true;
        ++_dropped;
        return false;
    }

    // Waits until the writer has passed every record claimed so far.
    void flush() noexcept {
        const std::size_t until = _head.load();
        while (_written.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    // Claims the records for the whole text at once, so nothing comes between its parts.
    bool put(int fd, const char* text, std::size_t length) noexcept {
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
            record.fd = (unsigned char) fd;
            record.length = (unsigned short) part;
            std::memcpy(record.text, text + i * TEXT, part);
            record.sequence.store(head + i + 1, std::memory_order_release);
        }
        return true;
    }

    void run() {
        char batch[PIPE_BUF];
        std::size_t tail = 0;
        std::unique_lock<std::mutex> lock(_stopMutex);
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
                if (!writeAll(fd, batch, size, lock)) return;  // abandoned at unload
                _written.store(tail);
                continue;
            }
            _written.store(tail);
            if (_stopping) return;
            _stopCut.wait_for(lock, IDLE);
        }
    }

    // Writes only what the descriptor takes without blocking; false once given up at unload.
    bool writeAll(int fd, const char* data, std::size_t size, std::unique_lock<std::mutex>& lock) {
        auto stuckSince = std::chrono::steady_clock::now();
        while (size) {
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 0);
            if (polled > 0 && (ready.revents & (POLLERR | POLLNVAL))) return true;  // nowhere to write: dropped
            if (polled > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n > 0) {
                    data += n, size -= std::size_t(n);
                    stuckSince = std::chrono::steady_clock::now();
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
            }
            if (_stopping && std::chrono::steady_clock::now() - stuckSince > GIVE_UP) return false;
            _stopCut.wait_for(lock, IDLE);
        }
        return true;
    }

    Record _records[RECORDS];
    alignas(64) std::atomic<std::size_t> _head{0};
    alignas(64) std::atomic<std::size_t> _written{0};
    std::atomic<std::size_t> _dropped{0};
    std::mutex _stopMutex;  // the writer thread's, for its pauses
    std::condition_variable _stopCut;
    bool _stopping = false;  // guarded by _stopMutex
    std::thread _thread;
};

// Built with the loggers and before anything that logs, destroyed after.
Queue QUEUE __attribute__((init_priority(101)));

}  // namespace

bool LogQueue::push(int fd, const char* text, std::size_t length) noexcept { return QUEUE.push(fd, text, length); }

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

void LogQueue::flush() noexcept { QUEUE.flush(); }
