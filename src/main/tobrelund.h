#pragma once
// The plug-in's ports, and the synth instance that one host instantiation makes.

#include <alsa/seq_event.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "config.h"
#include "dssi/cursor.h"
#include "dssi/port.h"
#include "node/dcblock.h"
#include "node/env.h"
#include "node/gain.h"
#include "node/level.h"
#include "node/mixer.h"
#include "node/noise.h"
#include "node/pcm.h"
#include "node/tone.h"
#include "py/gate.h"
#include "held_events.h"
#include "loader.h"
#include "midi_channel.h"
#include "state.h"
#include "util/buf.h"
#include "util/enum.h"

class Module;
class Python;
class ProgramInfos;

// The three ports, consecutive in memory so that a Values view can index them.
// Built once while the library loads; read-only afterwards.
class PortInfoEnum {
public:
    PortInfoEnum(const Config& config, sizex ord);

    const Values<const PortInfo_t>& values() const { return _values; }

    const PortInfo_t PCM;
    const PortInfo_t ALPHA;
    const PortInfo_t BETA;

private:
    const Values<const PortInfo_t> _values;
};

// One emulated chip channel per host instantiation. runSynth runs on the audio
// thread and walks each block stop by stop (MIDI events, then program frames
// due at the same frame), rendering the stretches in between in whole runs;
// it allocates nothing and takes no lock. A frame that cannot run without
// waiting is fired at a later stop (docs/threads.md). selectProgram may come
// from any thread. Construction builds the minBLEP table and starts the loader thread;
// it throws when the host rate cannot be served.
class Tobrelund {
public:
    Tobrelund(const Config& config, const PortInfoEnum& PortInfo, const Module& module, const Python& python,
              const ProgramInfos& programInfos, int pcmRate);
    ~Tobrelund();
    Tobrelund(const Tobrelund&) = delete;
    Tobrelund& operator=(const Tobrelund&) = delete;

    void start();
    // The host stops rendering: a frame still waiting for Python is no longer due, and holds no one back.
    void stop() { _waitingFrame.settle(); }
    // For an instance the host never cleaned up, before the library goes: its loader thread must not outlive the catalogue.
    void stopLoader() { _loader->stop(); }
    // Whether the port was connected elsewhere before: hosts connect every block, to the same place mostly.
    bool setPortValPtr(sizex index, LADSPA_Data* valPtr);
    void selectProgram(sizex index) { _pendingProgram.store(index, std::memory_order_relaxed); }
    DSSI::cursor getProgramEventX(DSSI::cursor voidX) const;
    // Host frames from the note-on to program frame index: divide, multiply, round up, in double.
    // Saturates: an offset beyond the cursor's range (or none, NaN) is never due.
    static DSSI::cursor programFrameOffset(int index, double rate, int pcmRate) {
        const double frames = std::ceil(double(index) / rate * pcmRate);
        constexpr double CURSOR_END = 18446744073709551616.0;  // 2^64, one past DSSI::CURSOR_MAX
        if (!(frames < CURSOR_END)) return DSSI::CURSOR_MAX;
        return frames > 0 ? DSSI::cursor(frames) : 0;
    }
    void runSynth(DSSI::cursor blockSize, const snd_seq_event_t* events, DSSI::cursor eventCount);

private:
    // The largest block whose buffers activate makes ready; larger ones grow them on the audio thread.
    static constexpr DSSI::cursor WARM_BLOCK = 2048;

    // How long an event may wait for the frame before it (in milliseconds of host time).
    static constexpr DSSI::cursor MAX_HOLD_MS = 100;

    void restart();
    bool holdBack(DSSI::cursor eventX, const snd_seq_event_t* rest, DSSI::cursor restCount, DSSI::cursor refCursor,
                  DSSI::cursor voidX);
    const PortInfoEnum& _PortInfo;
    Buffer<float*> _portValPtrs;
    State _state;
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
    std::vector<Maskable*> _maskableNaiveNodes;
    const int _pcmRate;
    std::atomic<sizex> _pendingProgram;
    const Program* _currentProgram = nullptr;  // kept alive by the loader while in use
    WaitingFrame _waitingFrame;
    HeldEvents _held;
};
