// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The sounding note as a program's frames see it: its timing (the frames
// counted from its note-on and from its note-off), the channel's controllers,
// the control ports and the host's period. The block loop writes it, between
// the frames; the frames read it beside the chip's registers, which they
// write. Kept apart from the registers: the chip has none of this. Used only
// inside the host's calls into one instance, never concurrently; nothing here
// allocates or locks.

#include <bit>
#include <cstdint>

#include "util/cursor.h"
#include "util/log.h"

class NoteContext {
public:
    static const Log LOG;

    void reset() {
        _onOrMax = Frames::CURSOR_MAX;
        _offOrMax = Frames::CURSOR_MAX;
    }
    void noteOn(Frames::cursor cursor, int midiNote, int velocity);
    void noteOff(Frames::cursor cursor, int midiNote);
    // The sounding note's next frame, counted from its note-on, and from its note-off (or -1 while held).
    int noteFrame() const { return _programEventIndex; }
    int offFrameOrNeg() const { return _offOrMax == Frames::CURSOR_MAX ? -1 : _programEventIndex - _offEventIndex; }
    // The next frame ran.
    void frameDone() { ++_programEventIndex; }

    // The control ports' values as the next frame sees them: -1 to 1, 0 for a port not connected.
    void setControls(const float* alpha, const float* beta) {
        _alpha = control(alpha);
        _beta = control(beta);
    }
    double alpha() const { return _alpha; }
    double beta() const { return _beta; }
    // The host block the next frames run in: a frame longer than it makes its block late.
    // Hosts mostly keep their block length: the division is done when it changes.
    void setHostBlock(Frames::cursor frames, int pcmRate) {
        if (frames == _blockFrames && pcmRate == _blockRate) return;
        _blockFrames = frames;
        _blockRate = pcmRate;
        _blockSeconds = double(frames) / pcmRate;
    }
    double blockSeconds() const { return _blockSeconds; }

    int midiNote() const { return _midiNote; }
    // The channel's controllers as the next frame sees them: bend in semitones, modulation and pressure 0 to 1.
    double bend() const { return _bend; }
    double mod() const { return _mod; }
    double pressure() const { return _pressure; }
    void setBend(double semitones) { _bend = semitones; }
    void setMod(double mod) { _mod = mod; }
    void setPressure(double pressure) { _pressure = pressure; }
    int velocity() const { return _velocity; }
    // Whether a frame reads the same of this as of other: all but the frame indices, which a frame is
    // given besides (Program::tryFire's arguments). The same bits: -0.0 is not 0.0 to a frame.
    bool sameForFrames(const NoteContext& other) const {
        const auto same = [](double a, double b) {
            return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
        };
        return same(_alpha, other._alpha) && same(_beta, other._beta) && same(_bend, other._bend) &&
               same(_mod, other._mod) && same(_pressure, other._pressure) && same(_blockSeconds, other._blockSeconds) &&
               _onOrMax == other._onOrMax && _offOrMax == other._offOrMax && _midiNote == other._midiNote &&
               _velocity == other._velocity;
    }
    Frames::cursor onOrMax() const { return _onOrMax; }
    int programEventIndex() const { return _programEventIndex; }

private:
    static double control(const float* port) {
        if (!port || !(*port == *port)) return 0;  // unconnected, or NaN from the host
        return *port < -1 ? -1 : *port > 1 ? 1 : *port;
    }

    double _alpha = 0;
    double _beta = 0;
    double _bend = 0;
    double _mod = 0;
    double _pressure = 0;
    double _blockSeconds = 0;  // none known yet
    Frames::cursor _blockFrames = 0;
    int _blockRate = 0;
    Frames::cursor _onOrMax = Frames::CURSOR_MAX;
    Frames::cursor _offOrMax = Frames::CURSOR_MAX;
    int _midiNote = 0;
    int _velocity = 0;
    int _programEventIndex = 0;
    int _offEventIndex = 0;
};
