#pragma once
// The per-instance program slots and the loader thread that refreshes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "dssi/plugin.h"
#include "state.h"

class Module;
class Python;

// One program slot per catalogue entry, all holding the default program until
// a module's program replaces it, and the loader thread that refreshes them.
// The audio thread reads a slot with one atomic load at note-on; the loader
// thread publishes with one atomic exchange. Built and destroyed on host
// control threads; destruction stops and joins the thread without waiting
// out its pause.
//
// Every module program is created and ended on the loader thread: a displaced
// program stays referenced by the thread until nobody else holds it, so the
// audio thread never drops a last reference (which would end a sub-interpreter
// there, off its creating thread, with a free). Before the thread ends it
// releases every module program itself.
//
// Construction waits (up to FIRST_PASS_WAIT) for the thread's first pass, so
// that the modules' programs play from the first block, also in hosts that
// render faster than real time; a module still loading after that arrives
// later, with the default program playing meanwhile.
class Loader {
public:
    using ProgramRef = std::shared_ptr<const Program>;
    static constexpr std::chrono::seconds FIRST_PASS_WAIT{2};

    Loader(const Config& config, const Module& module, const Python& python, const ProgramInfos& programInfos);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // SIZEX_NEG: the default program; otherwise the program in slot index (below the slot count).
    ProgramRef program(sizex index) const {
        return index == SIZEX_NEG ? _defaultProgram : _programs[index].load(std::memory_order_acquire);
    }

private:
    void poll(const Config& config, const Module& module);
    bool reload(sizex index);
    void publish(sizex index, ProgramRef program);
    // Ends the displaced programs that only the loader thread still holds.
    void bury();
    void releaseAll();
    // Waits up to one second; returns early, false, once the loader is told to stop.
    bool pause();

    const Python& _python;
    const ProgramRef _defaultProgram;
    const std::unique_ptr<std::atomic<ProgramRef>[]> _programs;
    const std::unique_ptr<FileStamp[]> _marks;
    const ProgramInfos& _programInfos;
    std::atomic<bool> _flag;
    std::vector<ProgramRef> _displaced;  // loader thread only
    std::mutex _pauseMutex;  // only between the loader thread and the destroying thread
    std::condition_variable _pauseCut;
    bool _firstPassDone = false;  // guarded by _pauseMutex
    std::condition_variable _firstPass;
    std::thread _thread;
};
