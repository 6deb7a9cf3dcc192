// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A program backed by a Python module: what its load fixes, and the frames
// that run it.

#include <atomic>
#include <string>
#include <vector>

#include "chip/registers.h"
#include "config/config.h"
#include "programs/frame_exchange.h"
#include "programs/frame_names.h"
#include "programs/program.h"
#include "py/interpreter.h"

class Module;
class Python;
class ProgramInfo;

// A patch computed by a program module, in a sub-interpreter of its own that
// imports the module once, at construction. What the load fixes (the
// sub-interpreter, the names frames look up, the support types, the rate, the
// claimed index) is read-only afterwards; each frame goes through the
// program's FrameExchange, which keeps what frames carry from one to the next.
//
// Built and destroyed on its instance's loader thread (creating and ending a
// sub-interpreter must happen on one thread); fire runs on the instance's frame
// worker (FrameWorker), never on the audio thread, and allocates nothing of its
// own. A frame never waits for heavy Python work:
// tryFire gives up at once while it is running.
//
// A frame the watchdog interrupts suspends the program: it runs no more Python
// (that frame included), and its notes play with the chip's sources off until
// the file changes and a new program takes its place.
class ModuleProgram : public Interpreter, public Program {
public:
    // How the watchdog names an import that cleanup interrupted.
    static constexpr const char* STILL_RUNNING_AT_CLEANUP = "Import still running at cleanup";
    // The frame rates served. Above the lowest host rate served, two frames
    // could fall on one host frame, and the block that holds them pays for
    // both; below the lowest, a note waits minutes for its second frame.
    static constexpr double MIN_RATE = 0.01;
    static constexpr double MAX_RATE = 1000;
    // This many frames in a row longer than the host's block are said so, once.
    static constexpr int SLOW_FRAMES = FrameExchange::SLOW_FRAMES;

    // An import still running once carryOn turns false is interrupted.
    // reload: the module's slot held a version of it before (the log says reloading, else loading).
    ModuleProgram(const Config& config, const Module& module, const Python& python, const ProgramInfo& info,
                  const std::atomic<bool>* carryOn = nullptr, bool reload = false);
    ~ModuleProgram() override;
    ModuleProgram(const ModuleProgram&) = delete;
    ModuleProgram& operator=(const ModuleProgram&) = delete;

    float rate() const override { return _rate; }
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
              EnvShape& envShape) override;
    bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                 EnvShape& envShape) override;
    const char* moduleName() const override;

    // Whether the module loaded with everything a frame needs, so that it may be published.
    explicit operator bool() const { return _rate != 0; }

    const ProgramInfo& info() const { return _info; }
    // The index the loaded module's program.index claims, by the scan's rule,
    // or -1 with *refusal saying why it claims none.
    int claimedIndex(std::string* refusal) const {
        *refusal = _indexRefusal;
        return _claimedIndex;
    }

private:
    // PRECONDITION: the lock is held with this sub-interpreter.
    // sourceDirs: where the module and the support module lie, whose sources frames' tracebacks show.
    void load(const char* moduleName, const std::vector<std::string>& sourceDirs, const std::atomic<bool>* carryOn);
    void importSupportModule();

    const ProgramInfo& _info;
    float _rate = 0;
    int _claimedIndex = -1;
    std::string _indexRefusal;
    FrameNames _names;  // released with the sub-interpreter's lock
    FrameExchange _frames;
};
