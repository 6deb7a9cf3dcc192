// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is the int itself");

// The const can be cast away because waiting and waking only read the word.
int* address(const std::atomic<int>& word) { return const_cast<int*>(reinterpret_cast<const int*>(&word)); }

}  // namespace

void Futex::wait(const std::atomic<int>& word, int expected, std::chrono::nanoseconds timeout) noexcept {
    if (timeout.count() <= 0) return;
    // The nanosecond part must stay below one second: 1500000000 ns becomes 1 s and 500000000 ns.
    const timespec relative{time_t(timeout.count() / 1000000000), long(timeout.count() % 1000000000)};
    // The kernel compares the word with expected as it queues the thread, so a change followed by
    // a wake just before is not missed. The result is dropped: callers must look at the word
    // again.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void Futex::wait(const std::atomic<int>& word, int expected) noexcept {
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void Futex::wake(const std::atomic<int>& word) noexcept {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
