#include "py/gate.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Built before and destroyed after every object that enters Python, like the loggers.
std::shared_mutex GATE __attribute__((init_priority(101)));

// Heavy work queues here, one after another, so that between two of them the
// turned-away frames get their turn: with many loaders busy at once, frames
// would otherwise find the gate taken at every stop and never run.
std::mutex QUEUE __attribute__((init_priority(101)));

// Instances whose due frame was turned away and has not run yet.
std::atomic<int> WAITING{0};

}  // namespace

std::shared_mutex& LightPythonWork::gate() { return GATE; }

HeavyPythonWork::HeavyPythonWork() { resume(); }

HeavyPythonWork::~HeavyPythonWork() { pause(); }

bool HeavyPythonWork::framesWaiting() noexcept { return WAITING.load() > 0; }

void HeavyPythonWork::pause() {
    GATE.unlock();
    QUEUE.unlock();
}

void HeavyPythonWork::resume() {
    QUEUE.lock();
    const Clock::time_point giveUp = Clock::now() + MAX_YIELD;
    while (framesWaiting() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::microseconds(200));
    GATE.lock();
}

void WaitingFrame::turnedAway() noexcept {
    if (_waiting) return;
    _waiting = true;
    WAITING.fetch_add(1);
}

void WaitingFrame::settle() noexcept {
    if (!_waiting) return;
    _waiting = false;
    WAITING.fetch_sub(1);
}
