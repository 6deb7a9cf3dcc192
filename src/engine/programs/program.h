// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the synthesiser asks of a program, whatever backs it.

#include "chip/registers.h"
#include "config/config.h"
#include "programs/note_context.h"

// A patch: called at its frame rate while a note sounds, it reads the note's
// context and writes registers through their clamping setters. Owned by an instance's program slots and
// the sounding note; what it is (rate, moduleName, pitches) is read-only and
// read on the audio thread. Its frames (fire, tryFire) run on one thread at a
// time, the one that runs the instance's frames: the audio thread for a
// program without a module, the instance's frame worker for a module's,
// which keep from one frame to the next what they need to.
class Program {
public:
    explicit Program(const Config& config);
    virtual ~Program() = default;
    virtual float rate() const = 0;
    virtual void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                      EnvShape& envShape) = 0;
    // fire, unless the program cannot run this frame without waiting; then
    // nothing is touched and false tells the caller to try again later.
    virtual bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                         EnvShape& envShape) {
        fire(noteFrame, offFrameOrNeg, context, registers, envShape);
        return true;
    }
    // The module whose Python the frames run, for log lines; null for a program
    // whose frames run inline on the audio thread, which never waits for them.
    virtual const char* moduleName() const { return nullptr; }

    // Equal-tempered frequency in 32-bit float.
    float freq(int midiNote) const;

protected:
    const int _refMidiNote;
    const int _semitones;
    const float _refFreq;
};

// Fires the sounding note's next frame; false, and the frame still due, when the program could not run it now.
inline bool fireNextFrame(Program& program, NoteContext& context, Registers& registers, EnvShape& envShape) {
    if (!program.tryFire(context.noteFrame(), context.offFrameOrNeg(), context, registers, envShape)) return false;
    context.frameDone();
    return true;
}
