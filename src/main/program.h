#pragma once
// Programs and the per-instance program slots with their loader thread.

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "config.h"
#include "state.h"

class Module;
class Python;
class ProgramInfos;

// The built-in patch: a square at the note's pitch, level 13, silenced at the
// first frame after the note-off. Stateless, so one instance serves every slot.
class DefaultProgram : public Program {
public:
    explicit DefaultProgram(const Config& config);
    ~DefaultProgram() override;

    float rate() const override { return 50; }
    void fire(int noteFrame, int offFrameOrNeg, State& state, EnvShape& envShape) const override;

private:
    const float _scale;  // tone period = _scale / frequency
};

// One program slot per catalogue entry, all holding the default program until
// a module's program replaces it, and the loader thread that refreshes them.
// The audio thread reads a slot with one atomic load at note-on; the loader
// thread publishes with one atomic exchange. Built and destroyed on host
// control threads; destruction stops and joins the thread without waiting
// out its pause.
class Loader {
public:
    using ProgramRef = std::shared_ptr<const Program>;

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
    // Waits up to one second; returns early, false, once the loader is told to stop.
    bool pause();

    const Python& _python;
    const ProgramRef _defaultProgram;
    const std::unique_ptr<std::atomic<ProgramRef>[]> _programs;
    const std::unique_ptr<std::time_t[]> _marks;
    const ProgramInfos& _programInfos;
    std::atomic<bool> _flag;
    std::mutex _pauseMutex;  // only between the loader thread and the destroying thread
    std::condition_variable _pauseCut;
    std::thread _thread;
};
