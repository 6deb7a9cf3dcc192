/*
 * Plays the built-in patch and runs the thread that watches the modules' files. The constructor
 * fills slots and marks before it starts the thread, whose poll alternates a reload pass with a
 * pause. The destructor clears _flag, cuts the pause short and joins before it empties the slots.
 */
#include "program.h"

#include <chrono>
#include <cmath>

#include "dssi/plugin.h"

TOBRELUND_LOGGER;

DefaultProgram::DefaultProgram(const Config& config)
    : Program(config), _scale(config._nominalClock / float(sizex(2 * config.YM2149_ATOM_SIZE))) {}

DefaultProgram::~DefaultProgram() { TOBRELUND_DEBUG("Deleting a DefaultProgram."); }

// Sets up the sound at frame 0 only. The off test comes second, so a note released at its own
// frame 0 ends silent; a negative offFrameOrNeg leaves the tone on.
void DefaultProgram::fire(int noteFrame, int offFrameOrNeg, State& state, EnvShape&) const {
    if (!noteFrame) {
        state.setToneFlag(true);
        state.setNoiseFlag(false);
        state.setLevelMode(false);
        state.setLevel4(13);
        state.setTP(int(std::round(_scale / freq(state.midiNote()))));
    }
    if (!offFrameOrNeg) state.setToneFlag(false);
}

Loader::Loader(const Config& config, const Module& module, const Python& python, const ProgramInfos& programInfos)
    : _python(python),
      _defaultProgram(std::make_shared<const DefaultProgram>(config)),
      _programs(new std::atomic<ProgramRef>[programInfos.size()]),
      _marks(new std::time_t[programInfos.size()]),
      _programInfos(programInfos) {
    // Counts down until 0 - 1 wraps to SIZEX_NEG; an empty catalogue starts there and skips the
    // loop.
    for (sizex i = programInfos.size() - 1; i != SIZEX_NEG; --i) {
        _programs[i].store(_defaultProgram);
        _marks[i] = -1;
    }
    _flag = true;
    _thread = std::thread(&Loader::poll, this, std::cref(config), std::cref(module));
}

Loader::~Loader() {
    if (_thread.joinable()) {
        TOBRELUND_DEBUG("Notifying loader thread.");
        {
            // Without the lock the flag could change between pause's test and its wait: the
            // notification would be lost and the join could take a second.
            std::lock_guard<std::mutex> lock(_pauseMutex);
            _flag = false;
        }
        _pauseCut.notify_all();
        _thread.join();
        TOBRELUND_DEBUG("Loader thread has terminated.");
    }
    for (sizex i = _programInfos.size() - 1; i != SIZEX_NEG; --i) _programs[i].store(nullptr);
}

void Loader::poll(const Config&, const Module&) {
    TOBRELUND_DEBUG("Loader thread running.");
    while (_flag) {
        // A changed module's program is built and published here once module-backed
        // programs exist; until then only the marks follow the files.
        for (sizex i = _programInfos.size() - 1; i != SIZEX_NEG; --i) reload(i);
        if (!pause()) break;
    }
}

bool Loader::reload(sizex index) {
    const ProgramInfo& info = _programInfos[index];
    if (!info.isReal()) return false;
    const std::time_t t = static_cast<const ProgramInfoImpl&>(info).lastWriteTime(_marks[index]);
    // Any different time counts as a change, an older one too.
    if (t == _marks[index]) return false;
    _marks[index] = t;
    return true;
}

bool Loader::pause() {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    // The predicate is tested before waiting and after each wake-up, so a stop already requested
    // returns at once and a spurious wake-up does not shorten the pause.
    return !_pauseCut.wait_for(lock, std::chrono::seconds(1), [this] { return !_flag; });
}
