#include "py/gate.h"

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

// Frames turned away that have not run yet and are not abandoned.
std::atomic<int> STILL_WAITING{0};

// Every WaitingFrame, so that heavy work that waited in vain can give up on them.
std::mutex REGISTRY __attribute__((init_priority(101)));
WaitingFrame* FIRST = nullptr;  // guarded by REGISTRY

}  // namespace

std::shared_mutex& LightPythonWork::gate() { return GATE; }

HeavyPythonWork::HeavyPythonWork() { resume(); }

HeavyPythonWork::~HeavyPythonWork() { pause(); }

bool HeavyPythonWork::framesWaiting() noexcept { return STILL_WAITING.load() > 0; }

void HeavyPythonWork::pause() {
    GATE.unlock();
    QUEUE.unlock();
}

void HeavyPythonWork::resume() {
    QUEUE.lock();
    const Clock::time_point giveUp = Clock::now() + MAX_YIELD;
    while (framesWaiting() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (framesWaiting()) {
        // Their hosts no longer render them: they cost no one another wait until they are tried again.
        const std::lock_guard<std::mutex> lock(REGISTRY);
        WaitingFrame::abandonAll();
    }
    GATE.lock();
}

WaitingFrame::WaitingFrame() {
    const std::lock_guard<std::mutex> lock(REGISTRY);
    _next = FIRST;
    if (FIRST) FIRST->_prev = this;
    FIRST = this;
}

WaitingFrame::~WaitingFrame() {
    const std::lock_guard<std::mutex> lock(REGISTRY);
    settle();
    (_prev ? _prev->_next : FIRST) = _next;
    if (_next) _next->_prev = _prev;
}

void WaitingFrame::turnedAway() noexcept {
    if (_state.exchange(WAITING) != WAITING) STILL_WAITING.fetch_add(1);
}

void WaitingFrame::settleWaiting() noexcept {
    if (_state.exchange(IDLE) == WAITING) STILL_WAITING.fetch_sub(1);
}

void WaitingFrame::abandonAll() noexcept {
    for (WaitingFrame* frame = FIRST; frame; frame = frame->_next) {
        int waiting = WAITING;
        if (frame->_state.compare_exchange_strong(waiting, ABANDONED)) STILL_WAITING.fetch_sub(1);
    }
}
