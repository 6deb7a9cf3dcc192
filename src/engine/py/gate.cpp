// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/gate.h"

#include <Python.h>

#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// What the gate is made of. Every copy of the library in the process (the DSSI
// and the LV2 build, each loaded RTLD_LOCAL) turns on the same one, since
// Python's lock is one: the copy that starts Python makes it, the others join.
struct SharedGate::State {
    std::shared_mutex gate;
    // Heavy work queues here, one after another, so that between two of them the
    // turned-away frames get their turn: with many loaders busy at once, frames
    // would otherwise find the gate taken at every stop and never run.
    std::mutex queue;
    // Frames turned away that have not run yet and are not abandoned.
    std::atomic<int> stillWaiting{0};
    // Every WaitingFrame, so that heavy work that waited in vain can give up on them.
    std::mutex registry;
    WaitingFrame* first = nullptr;  // guarded by registry
};

namespace {

// Built before and destroyed after every object that enters Python, like the
// loggers; in use until Python's start joins the process's gate.
SharedGate::State OWN __attribute__((init_priority(101)));
std::atomic<SharedGate::State*> CURRENT{&OWN};

SharedGate::State& state() { return *CURRENT.load(std::memory_order_acquire); }

}  // namespace

const char* SharedGate::markName() {
    // The layout is in the name: a copy built otherwise never joins this one.
    static const std::string name = "_tobrelund_gate_1_" + std::to_string(sizeof(State));
    return name.c_str();
}

void* SharedGate::make() {
    // Python's raw allocator: the gate stays with the runtime, for every later copy.
    void* const memory = PyMem_RawMalloc(sizeof(State));
    return memory ? new (memory) State : nullptr;
}

void SharedGate::join(void* shared) { CURRENT.store(static_cast<State*>(shared), std::memory_order_release); }

std::shared_mutex& LightPythonWork::gate() { return state().gate; }

HeavyPythonWork::HeavyPythonWork() { resume(); }

HeavyPythonWork::~HeavyPythonWork() { pause(); }

bool HeavyPythonWork::framesWaiting() noexcept { return state().stillWaiting.load() > 0; }

void HeavyPythonWork::pause() {
    SharedGate::State& shared = state();
    shared.gate.unlock();
    shared.queue.unlock();
}

void HeavyPythonWork::resume() {
    SharedGate::State& shared = state();
    shared.queue.lock();
    const Clock::time_point giveUp = Clock::now() + MAX_YIELD;
    while (framesWaiting() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (framesWaiting()) {
        // Their hosts no longer render them: they cost no one another wait until they are tried again.
        const std::lock_guard<std::mutex> lock(shared.registry);
        WaitingFrame::abandonAll(shared);
    }
    shared.gate.lock();
}

WaitingFrame::WaitingFrame() : _home(&state()) {
    const std::lock_guard<std::mutex> lock(_home->registry);
    _next = _home->first;
    if (_home->first) _home->first->_prev = this;
    _home->first = this;
}

WaitingFrame::~WaitingFrame() {
    const std::lock_guard<std::mutex> lock(_home->registry);
    settle();
    (_prev ? _prev->_next : _home->first) = _next;
    if (_next) _next->_prev = _prev;
}

void WaitingFrame::turnedAway() noexcept {
    if (_state.exchange(WAITING) != WAITING) _home->stillWaiting.fetch_add(1);
}

void WaitingFrame::settleWaiting() noexcept {
    if (_state.exchange(IDLE) == WAITING) _home->stillWaiting.fetch_sub(1);
}

void WaitingFrame::abandonAll(SharedGate::State& shared) noexcept {
    for (WaitingFrame* frame = shared.first; frame; frame = frame->_next) {
        int waiting = WAITING;
        if (frame->_state.compare_exchange_strong(waiting, ABANDONED)) shared.stillWaiting.fetch_sub(1);
    }
}
