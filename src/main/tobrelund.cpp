#include "tobrelund.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <dssi.h>

TOBRELUND_LOGGER;

namespace {

// The channel's messages among the host's events; false for the events it has no use for.
bool channelMessageOf(const snd_seq_event_t& event, ChannelMessage& message) {
    switch (event.type) {
        case SND_SEQ_EVENT_CONTROLLER:
            if (event.data.control.param > 127) return false;  // no such controller
            message = {ChannelMessage::CONTROLLER, int(event.data.control.param), event.data.control.value};
            return true;
        case SND_SEQ_EVENT_PITCHBEND:
            message = {ChannelMessage::PITCH_BEND, 0, event.data.control.value};
            return true;
        case SND_SEQ_EVENT_CHANPRESS:
            message = {ChannelMessage::CHANNEL_PRESSURE, 0, event.data.control.value};
            return true;
        case SND_SEQ_EVENT_KEYPRESS:
            message = {ChannelMessage::KEY_PRESSURE, event.data.note.note, event.data.note.velocity};
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {
// Bounded both ways, starting in the middle: a host shows -1 to 1 starting at 0.
constexpr LADSPA_PortRangeHintDescriptor CONTROL_HINTS =
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MIDDLE;
}  // namespace

PortInfoEnum::PortInfoEnum(const Config& config, sizex ord)
    : PCM(ord, true, true, "PCM", 0, 0, 0, DSSI_NONE),
      ALPHA(ord + 1, false, false, "alpha", CONTROL_HINTS, -1, 1, DSSI_CC(config._alphaCC)),
      BETA(ord + 2, false, false, "beta", CONTROL_HINTS, -1, 1, DSSI_CC(config._betaCC)),
      _values(&PCM, ord + 3) {
    assert(&BETA == &PCM + 2);
    TOBRELUND_DEBUG("Constructed the PortInfoEnum.");
}

Tobrelund::Tobrelund(const Config& config, const PortInfoEnum& PortInfo, const Module& module, const Python& python,
                     const ProgramInfos& programInfos, int pcmRate)
    : _PortInfo(PortInfo),
      _portValPtrs("_portValPtrs", PortInfo.values().length),
      _state(config),
      _loader(Loader::start(config, module, python, programInfos)),
      _tone(config, _state),
      _noise(config, _state),
      _mixer(_state, _tone, _noise),
      _env(config, _state),
      _level(config, _state, _mixer, _env),
      _pcm(config, _state, _level, pcmRate),
      _dcBlock(config._dcBlock, pcmRate),
      _gain(config._gainDB),
      _maskableNaiveNodes{&_tone, &_noise, &_env},
      _pcmRate(pcmRate),
      _pendingProgram(SIZEX_NEG) {
    _portValPtrs.zero();  // an unconnected port reads as null rather than garbage
}

Tobrelund::~Tobrelund() { _loader->release(); }

void Tobrelund::start() {
    restart();
    // Every buffer grows to what a block of WARM_BLOCK frames needs here, on the
    // host's control thread, rather than in the first blocks on its audio thread.
    _pcm.renderNew(WARM_BLOCK);
    for (Maskable* node : _maskableNaiveNodes) node->catchUp(_level.cursor());
    restart();
}

bool Tobrelund::holdBack(DSSI::cursor eventX, const snd_seq_event_t* rest, DSSI::cursor restCount,
                         DSSI::cursor refCursor, DSSI::cursor voidX) {
    // Not for ever: a frame that waits longer than MAX_HOLD is given up for the next note.
    if (_pcm.cursor() - std::min(eventX, _pcm.cursor()) >= DSSI::cursor(_pcmRate) * MAX_HOLD_MS / 1000) return false;
    return _held.hold(rest, restCount, refCursor, voidX);
}

void Tobrelund::restart() {
    _held.clear();
    _state.reset();
    _channel.reset(_state);
    _waitingFrame.settle();
    _tone.start();
    _noise.start();
    _mixer.start();
    _env.start();
    _level.start();
    _pcm.start();
    _dcBlock.reset();
}

bool Tobrelund::setPortValPtr(sizex index, LADSPA_Data* valPtr) {
    if (index >= _portValPtrs.limit() || _portValPtrs.at(index) == valPtr) return false;
    _portValPtrs.put(index, valPtr);
    return true;
}

DSSI::cursor Tobrelund::getProgramEventX(DSSI::cursor voidX) const {
    const DSSI::cursor onOrMax = _state.onOrMax();
    if (onOrMax == DSSI::CURSOR_MAX) return voidX;
    const double rate = _currentProgram->rate();
    // A rate that is not positive and finite schedules nothing, rather than every frame at once.
    if (!(rate > 0) || !std::isfinite(rate)) return voidX;
    const DSSI::cursor offset = programFrameOffset(_state.programEventIndex(), rate, _pcmRate);
    return offset < DSSI::CURSOR_MAX - onOrMax ? onOrMax + offset : DSSI::CURSOR_MAX;
}

void Tobrelund::runSynth(DSSI::cursor blockSize, const snd_seq_event_t* events, DSSI::cursor eventCount) {
    const DSSI::cursor refCursor = _pcm.cursor();
    const DSSI::cursor voidX = refCursor + blockSize;
    float* destPtr = _portValPtrs.at(_PortInfo.PCM.ordinal());
    if (!destPtr) return;  // not connected: nothing to render into
    float* const destEnd = destPtr + blockSize;
    _state.setHostBlock(blockSize, _pcmRate);
    if (refCursor == DSSI::CURSOR_MAX) {  // run before activate: silence, rather than a loop that never ends
        std::fill(destPtr, destEnd, 0.0f);
        return;
    }
    DSSI::cursor eventIndex = 0;
    bool frameWaits = false;  // the due frame could not run here: try again at the next stop
    bool holding = false;     // the rest of this block's events wait in _held
    while (destPtr < destEnd) {
        DSSI::cursor targetX;
        for (;;) {
            // Held events come before the block's own: they are older.
            const bool fromHeld = !_held.empty();
            const DSSI::cursor hostEventX = holding    ? voidX
                                            : fromHeld ? _held.frontX()
                                            : eventIndex < eventCount ? refCursor + events[eventIndex].time.tick
                                                                      : voidX;
            const DSSI::cursor programEventX = frameWaits ? voidX : getProgramEventX(voidX);
            targetX = std::min(hostEventX, programEventX);
            if (targetX > _pcm.cursor()) break;
            if (programEventX < hostEventX) {
                _state.setControls(_portValPtrs.at(_PortInfo.ALPHA.ordinal()), _portValPtrs.at(_PortInfo.BETA.ordinal()));
                frameWaits = !_state.fire(*_currentProgram, _env);
                if (frameWaits)
                    _waitingFrame.turnedAway();
                else
                    _waitingFrame.settle();
                continue;
            }
            if (holding || (!fromHeld && eventIndex >= eventCount)) break;  // never read past the events
            const snd_seq_event_t& event = fromHeld ? _held.front() : events[eventIndex];
            // The waiting frame comes before every later event: a note-on would replace its note, a
            // note-off (or the pedal's release) end it a frame early, a bend change what it reads.
            if (frameWaits && holdBack(hostEventX, events + eventIndex, eventCount - eventIndex, refCursor, voidX)) {
                eventIndex = eventCount;
                holding = true;
                continue;
            }
            frameWaits = false;
            if (event.type == SND_SEQ_EVENT_NOTEON) {
                _currentProgram = _loader->program(_pendingProgram.load(std::memory_order_relaxed));
                _channel.noteOn(_state, hostEventX, event.data.note.note, event.data.note.velocity);
            } else if (event.type == SND_SEQ_EVENT_NOTEOFF) {
                _channel.noteOff(_state, hostEventX, event.data.note.note);
            } else if (ChannelMessage message; channelMessageOf(event, message)) {
                _channel.apply(_state, hostEventX, message);
            }
            if (fromHeld)
                _held.pop();
            else
                ++eventIndex;
        }
        const View<float> block = _pcm.renderNew(std::min(voidX, targetX));
        block.copyTo(destPtr);
        _dcBlock.process(destPtr, block.limit());
        _gain.process(destPtr, block.limit());
        destPtr += block.limit();
        for (Maskable* node : _maskableNaiveNodes) node->catchUp(_level.cursor());
    }
}
