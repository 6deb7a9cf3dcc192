// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The synth instance that one host instantiation makes.

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "chip/dcblock.h"
#include "chip/env.h"
#include "chip/level.h"
#include "chip/mixer.h"
#include "chip/noise.h"
#include "chip/registers.h"
#include "chip/tone.h"
#include "util/cursor.h"
#include "event.h"
#include "held_events.h"
#include "midi_channel.h"
#include "output/gain.h"
#include "output/pcm.h"
#include "programs/frame_ahead.h"
#include "programs/frame_worker.h"
#include "programs/loader.h"
#include "programs/note_context.h"
#include "py/gate.h"
#include "py/watchdog.h"
#include "util/buf.h"

class Module;
class Python;
class ProgramInfos;

// One emulated chip channel per host instantiation. run runs on the audio
// thread and walks each block stop by stop (MIDI events, then program frames
// due at the same frame), rendering the stretches in between in whole runs;
// a frame that changes nothing makes no stop (FrameAhead);
// it allocates nothing and takes no lock. A module program's frames run on the
// instance's frame worker, waited for a bounded time; a frame that cannot run
// without waiting, or is late, is fired at a later stop (docs/threads.md). Each
// public method says which thread may call it: a host's control thread (the
// front end's instantiate, activate, deactivate, cleanup, one at a time for an
// instance), its audio thread (run), or any. Construction takes the library's
// minBLEP table (without one, MinBLEPTable::shared's) and starts the loader
// thread; it throws when the host rate cannot be served, before it builds
// anything.
class Synth {
public:
    // Its ports: plain floats, connected by the front end.
    enum Port : sizex { AUDIO_OUT, ALPHA, BETA, PORT_COUNT };

    // A control thread (instantiate), as the destructor (cleanup).
    Synth(const Config& config, const Module& module, const Python& python, const CatalogueFeed& catalogue, int pcmRate,
          std::shared_ptr<const MinBLEPTable> minBLEPs = nullptr);
    // With a fixed catalogue.
    Synth(const Config& config, const Module& module, const Python& python, const ProgramInfos& programInfos,
          int pcmRate, std::shared_ptr<const MinBLEPTable> minBLEPs = nullptr);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // The host starts rendering from silence: a control thread (activate), before the first run or after a stop.
    void start();
    // The host stops rendering: a frame still waiting for Python is no longer due, and holds no one back.
    // A control thread (deactivate), never during run.
    void stop() { _waitingFrame.settle(); }
    // For an instance the host never cleaned up, before the library goes: its loader thread must not outlive the
    // catalogue. The thread that unloads the library (LoadedLibrary's destructor).
    void stopLoader() { _loader->stop(); }
    // Whether the port was connected elsewhere before: hosts connect every block, to the same place mostly.
    // The audio thread or a control thread, never during run; allocates nothing.
    bool connectPort(Port port, float* data);
    // The program the next note plays, from any thread (the audio thread too: no lock, no allocation); false,
    // and nothing changes, when the current catalogue has no such entry. A live catalogue may move another
    // module to that index before the note: the index is what is selected.
    bool selectProgram(int bank, std::uint64_t program);
    // Loads programs ahead, for a host that renders faster than real time: each
    // program the words name ("BANK:PROGRAM", separated by blanks) is wanted at
    // once, and the call waits until each has loaded or failed, at most LOAD_WAIT
    // for each. Returns what failed, or an empty string. It waits: never on the audio thread.
    std::string loadPrograms(std::string_view words);
    // As long as the scan waits for a module's import.
    static constexpr std::chrono::nanoseconds LOAD_WAIT = Watchdog::IMPORT_BUDGET + std::chrono::seconds(2);
    // The program the next note plays, as the last selection left it (SIZEX_NEG before any); from any thread.
    sizex selectedProgram() const { return _pendingProgram.load(std::memory_order_relaxed); }
    // Where the playing note's due frame falls (voidX when none is due before it). The audio thread (run's loop).
    Frames::cursor getProgramEventX(Frames::cursor voidX) const;
    // Host frames from the note-on to program frame index: divide, multiply, round up, in double.
    // Saturates: an offset beyond the cursor's range (or none, NaN) is never due. Any thread: it reads nothing else.
    static Frames::cursor programFrameOffset(int index, double rate, int pcmRate) {
        const double frames = std::ceil(double(index) / rate * pcmRate);
        constexpr double CURSOR_END = 18446744073709551616.0;  // 2^64, one past Frames::CURSOR_MAX
        if (!(frames < CURSOR_END)) return Frames::CURSOR_MAX;
        return frames > 0 ? Frames::cursor(frames) : 0;
    }
    // Where a call renders in the host's block: from its frame at, of a block of length frames.
    struct InBlock {
        Frames::cursor at;
        Frames::cursor length;
    };
    // One host block: events in frame order, each at its frame of the block. Audio thread.
    void run(Frames::cursor blockSize, const Event* events, std::size_t eventCount) {
        run(blockSize, events, eventCount, InBlock{0, blockSize});
    }
    // Part of one host block, from frame part.at on: events in frame order, each at its frame from there. The
    // parts of a block come in order, from at 0 to the block's end. The host's period, which a frame's time is
    // measured against, is the whole block's length; its bounded wait for frames begins at its first part.
    // Audio thread.
    void run(Frames::cursor frames, const Event* events, std::size_t eventCount, InBlock part);
    // Any thread: fixed at construction.
    const MinBLEPs& minBLEPs() const { return _pcm.minBLEPs(); }

private:
    // The largest block whose buffers activate makes ready; run renders larger ones in pieces of this length.
    static constexpr Frames::cursor WARM_BLOCK = 2048;

    // How long an event may wait for the frame before it (in milliseconds of host time).
    static constexpr Frames::cursor MAX_HOLD_MS = 100;

    Synth(const Config& config, const Module& module, const Python& python, std::unique_ptr<const CatalogueFeed> owned,
          const CatalogueFeed* catalogue, int pcmRate, std::shared_ptr<const MinBLEPTable> minBLEPs);
    void restart();
    // Catches the naive nodes nobody pulled up to the level node, as the chip's time moves on for them too.
    // Called before anything that may change the registers or the envelope's shape (an event, a frame), not
    // after every render: while the registers a node reads stay as they are, one catch-up over many blocks
    // moves it exactly as one after each block would, at the cost of one.
    void catchUpNaive();
    // Renders into destPtr up to voidX, the events at their frames from the host block's refCursor.
    void runPiece(float* destPtr, Frames::cursor refCursor, Frames::cursor voidX, const Event* events,
                  std::size_t eventCount);
    // Whether the event at eventX, and the rest of the block's after it, may wait for the due frame.
    bool holdBack(Frames::cursor eventX, class EventStream& stream);
    void apply(const Event& event, Frames::cursor x);
    // Whether the selected program's module is loaded (or failed to), waiting for it within the block's bounded wait.
    bool selectionReady();

    const std::unique_ptr<const CatalogueFeed> _ownedCatalogue;  // a fixed one the constructor was given, fed
    const CatalogueFeed& _catalogue;
    Buffer<float*> _portValPtrs;
    NoteContext _noteContext;  // the sounding note, as the frames read it
    Registers _registers;      // what the frames write, and the chip's nodes read
    MidiChannel _channel;
    const Loader::Hold _loader;  // stopped within Loader::STOP_BOUND, whatever other instances' imports do
    Tone _tone;
    Noise _noise;
    Mixer _mixer;
    Env _env;
    Level _level;
    PCM _pcm;
    DCBlock _dcBlock;
    const Gain _gain;
    const int _pcmRate;
    std::atomic<sizex> _pendingProgram;
    Program* _currentProgram = nullptr;  // kept alive by the loader while in use
    // Where the note's frame of index falls, for the note begun at on (never, for a program whose rate schedules
    // nothing). Forgotten at each note-on, which may bring another program (at the same address, even).
    struct DueFrame {
        Frames::cursor on = Frames::CURSOR_MAX;
        int index = -1;
        bool never = false;
        Frames::cursor x = 0;
        bool holds(Frames::cursor onNow, int indexNow) const { return on == onNow && index == indexNow; }
        void forget() { on = Frames::CURSOR_MAX; }
    };
    mutable DueFrame _due;
    WaitingFrame _waitingFrame;
    FrameAhead _frameAhead;  // a frame that ran before the render reached it, and what it changed
    HeldEvents _held;
    FrameWorker _frames;  // a module program's frames run there; after the loader, which marks what it runs
};
