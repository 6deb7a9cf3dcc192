// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Waiting on an atomic int with a time limit, which std::atomic's wait lacks:
// Linux futexes, private to the process. Neither call allocates or locks.

#include <atomic>
#include <chrono>

namespace Futex {

// Sleeps while word holds expected, at most for timeout (negative or zero: returns at once); may wake early.
void wait(const std::atomic<int>& word, int expected, std::chrono::nanoseconds timeout) noexcept;
// Sleeps while word holds expected; may wake early.
void wait(const std::atomic<int>& word, int expected) noexcept;
// Wakes every thread sleeping on word.
void wake(const std::atomic<int>& word) noexcept;

}  // namespace Futex
