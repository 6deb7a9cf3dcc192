// SPDX-License-Identifier: GPL-2.0-or-later
#include "synth.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

#include "event_stream.h"

Synth::Synth(const Config& config, const Module& module, const Python& python, const CatalogueFeed& catalogue,
             int pcmRate, std::shared_ptr<const MinBLEPTable> minBLEPs)
    : Synth(config, module, python, nullptr, &catalogue, pcmRate, std::move(minBLEPs)) {}

Synth::Synth(const Config& config, const Module& module, const Python& python, const ProgramInfos& programInfos,
             int pcmRate, std::shared_ptr<const MinBLEPTable> minBLEPs)
    : Synth(config, module, python, std::make_unique<const CatalogueFeed>(programInfos), nullptr, pcmRate,
            std::move(minBLEPs)) {}

Synth::Synth(const Config& config, const Module& module, const Python& python,
             std::unique_ptr<const CatalogueFeed> owned, const CatalogueFeed* catalogue, int pcmRate,
             std::shared_ptr<const MinBLEPTable> minBLEPs)
    // The rate first: nothing of a patch runs for an instance that is refused.
    : _ownedCatalogue((PCM::checkRate(config, pcmRate), std::move(owned))),
      _catalogue(_ownedCatalogue ? *_ownedCatalogue : *catalogue),
      _portValPtrs("_portValPtrs", PORT_COUNT),
      _loader(Loader::start(config, module, python, _catalogue)),
      _tone(config, _registers),
      _noise(config, _registers),
      _mixer(_registers, _tone, _noise),
      _env(config, _registers),
      _level(config, _registers, _mixer, _env),
      _pcm(config, _registers, _level, pcmRate, std::move(minBLEPs)),
      _dcBlock(config.dcBlock, pcmRate),
      _gain(config.gainDB),
      _pcmRate(pcmRate),
      _pendingProgram(SIZEX_NEG),
      _frames(_loader.frameMark()) {
    _portValPtrs.zero();  // an unconnected port reads as null rather than garbage
}

Synth::~Synth() {
    _frames.stop();
    _loader->release();
}

void Synth::start() {
    restart();
    // Every buffer grows to what a block of WARM_BLOCK frames needs here, on the
    // host's control thread, rather than in the first blocks on its audio thread.
    // One frame more: by where it starts, a block may bring one naive sample
    // more than the first block of its length does.
    _pcm.renderNew(WARM_BLOCK + 1);
    catchUpNaive();
    // The PCM node pulls runs or samples, by the registers: the sample buffers
    // grow here too, each to the naive samples of that block.
    const Frames::cursor naive = _level.cursor();
    restart();
    _tone.render(naive);
    _noise.render(naive);
    _env.render(naive);
    _level.render(naive);
    restart();
}

bool Synth::holdBack(Frames::cursor eventX, EventStream& stream) {
    // Not for ever: a frame that waits longer than MAX_HOLD is given up for the next note.
    if (_pcm.cursor() - std::min(eventX, _pcm.cursor()) >= Frames::cursor(_pcmRate) * MAX_HOLD_MS / 1000) return false;
    return stream.holdRest();
}

bool Synth::selectionReady() {
    const sizex selected = _pendingProgram.load(std::memory_order_relaxed);
    return _loader->ready(selected) || _loader->waitReady(selected, _frames.blockDeadline());
}

void Synth::catchUpNaive() {
    // The mixer keeps its sources in time; the envelope outside level mode is left behind while nothing changes.
    const Frames::cursor x = _level.cursor();
    if (_tone.cursor() < x) _tone.catchUp(x);
    if (_noise.cursor() < x) _noise.catchUp(x);
    if (_env.cursor() < x) _env.catchUp(x);
}

void Synth::restart() {
    _due.forget();
    _held.clear();
    _noteContext.reset();
    _channel.reset(_noteContext);
    _waitingFrame.settle();
    _frames.forget();
    _tone.start();
    _noise.start();
    _mixer.start();
    _env.start();
    _level.start();
    _pcm.start();
    _dcBlock.reset();
}

bool Synth::connectPort(Port port, float* data) {
    if (port >= _portValPtrs.limit() || _portValPtrs.at(port) == data) return false;
    _portValPtrs.put(port, data);
    return true;
}

bool Synth::selectProgram(int bank, std::uint64_t program) {
    if (bank != ProgramInfo::BANK || program >= _catalogue.current().size()) return false;
    // Its module loads now, if it never played here: the loader thread is woken, the caller never waits.
    _loader->want(sizex(program));
    _pendingProgram.store(sizex(program), std::memory_order_relaxed);
    return true;
}

std::string Synth::loadPrograms(std::string_view words) {
    std::string failed;
    const auto fail = [&failed](std::string_view word, const char* why) {
        ((failed += failed.empty() ? "" : "; ") += word) += why;
    };
    const ProgramInfos& programs = _catalogue.current();
    std::vector<std::pair<std::string_view, sizex>> wanted;
    for (std::size_t at = 0; (at = words.find_first_not_of(" \t\n", at)) != std::string_view::npos;) {
        const std::string_view word = words.substr(at, words.find_first_of(" \t\n", at) - at);
        at += word.size();
        int bank = -1;
        std::uint64_t program = 0;
        const char* const end = word.data() + word.size();
        auto [colon, bankError] = std::from_chars(word.data(), end, bank);
        auto [rest, programError] = bankError == std::errc() && colon != end && *colon == ':'
                                        ? std::from_chars(colon + 1, end, program)
                                        : std::from_chars_result{colon, std::errc::invalid_argument};
        if (programError != std::errc() || rest != end) {
            fail(word, ": not BANK:PROGRAM");
        } else if (bank != ProgramInfo::BANK || program >= programs.size() || !programs[sizex(program)].isReal()) {
            fail(word, ": no such program");
        } else {
            _loader->want(sizex(program));
            wanted.emplace_back(word, sizex(program));
        }
    }
    // The loader imports them one after another: each wait starts once the one before is over.
    for (const auto& [word, index] : wanted) {
        if (!_loader->waitReady(index, std::chrono::steady_clock::now() + LOAD_WAIT))
            fail(word, ": still loading, given up waiting");
        else if (!_loader->holdsModule(index)) fail(word, ": failed to load (the log says why)");
    }
    return failed;
}

Frames::cursor Synth::getProgramEventX(Frames::cursor voidX) const {
    const Frames::cursor onOrMax = _noteContext.onOrMax();
    if (onOrMax == Frames::CURSOR_MAX) return voidX;
    // Worked out once per frame of the note, not at every stop: the program stays until the next note-on.
    const int index = _noteContext.programEventIndex();
    if (!_due.holds(onOrMax, index)) {
        const double rate = _currentProgram->rate();
        // A rate that is not positive and finite schedules nothing, rather than every frame at once.
        const bool never = !(rate > 0) || !std::isfinite(rate);
        const Frames::cursor offset = never ? 0 : programFrameOffset(index, rate, _pcmRate);
        _due = {onOrMax, index, never, offset < Frames::CURSOR_MAX - onOrMax ? onOrMax + offset : Frames::CURSOR_MAX};
    }
    return _due.never ? voidX : _due.x;
}

void Synth::apply(const Event& event, Frames::cursor x) {
    switch (event.kind) {
        case Event::NOTE_ON:
            _currentProgram = _loader->program(_pendingProgram.load(std::memory_order_relaxed));
            _due.forget();
            _channel.noteOn(_noteContext, x, event.number, event.value);
            break;
        case Event::NOTE_OFF:
            _channel.noteOff(_noteContext, x, event.number);
            break;
        case Event::PROGRAM_CHANGE:
            // For the next note, as a selection from the host is.
            selectProgram(event.value == Event::CHANNEL_BANK ? _channel.bank() : event.value,
                          std::uint64_t(event.number));
            break;
        default:
            _channel.apply(_noteContext, _registers, x, event);
            break;
    }
}

void Synth::run(Frames::cursor blockSize, const Event* events, std::size_t eventCount, InBlock part) {
    const Frames::cursor refCursor = _pcm.cursor();
    float* const out = _portValPtrs.at(AUDIO_OUT);
    if (!out) return;  // not connected: nothing to render into
    _noteContext.setHostBlock(part.length, _pcmRate);
    if (refCursor == Frames::CURSOR_MAX) {  // run before activate: silence, rather than a loop that never ends
        std::fill(out, out + blockSize, 0.0f);
        return;
    }
    // What this block's frames see of the control ports, which the host sets before the block.
    _noteContext.setControls(_portValPtrs.at(ALPHA), _portValPtrs.at(BETA));
    // A block longer than start made the buffers ready for goes in pieces, each
    // with the events before its end, as blocks of their own would: the buffers
    // never grow on the audio thread. The last piece takes the rest of the events.
    if (part.at == 0) _frames.newBlock();  // one wait for late frames per host block, whatever its parts and pieces
    Frames::cursor done = 0;
    std::size_t first = 0;
    do {
        const Frames::cursor piece = std::min(blockSize - done, WARM_BLOCK);
        std::size_t last = eventCount;
        if (done + piece < blockSize)
            for (last = first; last < eventCount && events[last].frame < done + piece; ++last) {
            }
        runPiece(out + done, refCursor, refCursor + done + piece, events + first, last - first);
        first = last;
        done += piece;
    } while (done < blockSize);
}

void Synth::runPiece(float* destPtr, Frames::cursor refCursor, Frames::cursor voidX, const Event* events,
                     std::size_t eventCount) {
    float* const destEnd = destPtr + (voidX - _pcm.cursor());
    EventStream stream(_held, events, eventCount, refCursor, voidX);
    const auto fireNext = [this](NoteContext& context, Registers& registers, EnvShape& envShape) {
        return _frames.fireNext(*_currentProgram, context, registers, envShape);
    };
    bool frameWaits = false;  // the due frame could not run here: try again at the next stop
    while (destPtr < destEnd) {
        // The next stop is the earlier of the next event and the due frame; at a tie the event goes first.
        Frames::cursor stopX;
        for (;;) {
            const Frames::cursor eventX = stream.nextX();
            const Frames::cursor frameX = frameWaits ? voidX : getProgramEventX(voidX);
            stopX = std::min(eventX, frameX);
            if (stopX > _pcm.cursor()) {
                // The frame is next, later in this block: run it now, and stop the render there only if it
                // changed the chip. One that cannot run now is tried again when the render has reached it.
                if (!(frameX < eventX && frameX < voidX)) break;
                catchUpNaive();
                // A module's frame runs on its worker while the render reaches its frame, where it is taken.
                if (_frames.askAhead(*_currentProgram, _noteContext, _registers, _env)) break;
                if (!_frameAhead.fireWith(fireNext, _noteContext, _registers, _env)) break;
                _waitingFrame.settle();
                if (_frameAhead.pending()) break;
                continue;
            }
            if (frameX < eventX) {
                catchUpNaive();
                frameWaits = !fireNext(_noteContext, _registers, _env);
                // A late frame holds the gate on the worker: it waits for no heavy work.
                if (frameWaits && !_frames.late()) _waitingFrame.turnedAway();
                else _waitingFrame.settle();
                continue;
            }
            if (stream.empty()) break;
            // The waiting frame comes before every later event: a note-on would replace its note, a
            // note-off (or the pedal's release) end it a frame early, a bend change what it reads.
            if (frameWaits && holdBack(eventX, stream)) continue;
            frameWaits = false;
            // A note of a program still loading waits for it as a late frame does: within the block's
            // bounded wait, then held with the events after it; after MAX_HOLD it plays what the slot has.
            if (stream.next().kind == Event::NOTE_ON && !selectionReady() && holdBack(eventX, stream)) continue;
            catchUpNaive();
            apply(stream.next(), eventX);
            stream.pop();
        }
        const sizex rendered = _pcm.renderInto(std::min(voidX, stopX), destPtr);
        _dcBlock.process(destPtr, rendered);
        _gain.process(destPtr, rendered);
        destPtr += rendered;
        if (_frameAhead.pending()) catchUpNaive();
        _frameAhead.apply(_registers, _env);
    }
}
