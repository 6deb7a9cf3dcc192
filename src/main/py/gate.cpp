#include "py/gate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Built before and destroyed after every object that enters Python, like the loggers.
std::shared_mutex GATE __attribute__((init_priority(101)));

// Frames turned away and frames let in, counted by the audio threads.
std::atomic<std::uint64_t> REFUSED{0};
std::atomic<std::uint64_t> ADMITTED{0};

// Heavy work queues here, one after another. When the last of it turned frames
// away, the next waits until a frame has been let in again and at least as long
// as that work took (at most MAX_YIELD): with many loaders busy at once, frames
// would otherwise find the gate taken at every stop and wait for ever.
std::mutex QUEUE __attribute__((init_priority(101)));
constexpr std::chrono::milliseconds MAX_YIELD{50};
bool yielding = false;  // the rest guarded by QUEUE
Clock::time_point yieldAtLeastUntil, yieldAtMostUntil;
std::uint64_t admittedAtEnd = 0;

}  // namespace

HeavyPythonWork::HeavyPythonWork() {
    QUEUE.lock();
    if (yielding) {
        for (Clock::time_point now = Clock::now();
             now < yieldAtMostUntil && (now < yieldAtLeastUntil || ADMITTED.load() == admittedAtEnd);
             now = Clock::now())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    GATE.lock();
    _start = Clock::now();
    _refusedAtStart = REFUSED.load();
}

HeavyPythonWork::~HeavyPythonWork() {
    GATE.unlock();
    const Clock::time_point end = Clock::now();
    yielding = REFUSED.load() != _refusedAtStart;
    admittedAtEnd = ADMITTED.load();
    yieldAtLeastUntil = end + std::min<Clock::duration>(end - _start, MAX_YIELD);
    yieldAtMostUntil = end + MAX_YIELD;
    QUEUE.unlock();
}

LightPythonWork::LightPythonWork() : _held(GATE.try_lock_shared()) {
    (_held ? ADMITTED : REFUSED).fetch_add(1, std::memory_order_relaxed);
}

LightPythonWork::~LightPythonWork() {
    if (_held) GATE.unlock_shared();
}
