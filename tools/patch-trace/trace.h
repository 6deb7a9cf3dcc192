// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One patch module loaded as the plug-in's loader thread loads it, and one
// note played through it with the plug-in's own frame code: fireNextFrame calls
// the program's fire, at the frames and with the release a host at the given
// sample rate would give it. Single-threaded; Python is entered only here.

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "py/python.h"

class Tap;
struct Phrase;
struct TraceOptions;

// Where the rendered note's samples go, block by block.
using AudioSink = std::function<void(const float* samples, unsigned long count)>;

// The registers after one frame, and what the frame wrote.
struct FrameRow {
    int frame;
    int offFrame;  // -1 while the key is held
    double seconds;
    int tonePeriod, noisePeriod, envPeriod, level;
    double toneHz;
    bool levelMode, tone, noise;
    const char* envShape;
    int envShapeIndex;
    bool restarted;       // the frame wrote the shape register, which restarts the envelope
    std::string printed;  // the patch's standard output during the frame
    std::string errors;   // tracebacks and the synthesiser's warnings during the frame
};

class PatchTrace {
public:
    // Loads the module file. Python's and the synthesiser's lines go wherever
    // standard error points now, so the caller decides whether they are shown.
    explicit PatchTrace(const std::string& file);
    // The same in a Python runtime the caller started beforehand, which outlives this.
    PatchTrace(const Python& python, const std::string& file);
    ~PatchTrace();
    PatchTrace(const PatchTrace&) = delete;
    PatchTrace& operator=(const PatchTrace&) = delete;

    explicit operator bool() const { return _program && *_program; }
    // PRECONDITION for the rest: the module loaded.
    float rate() const { return _program->rate(); }
    // The module's program.index, or -1 when it claims none; a value the
    // plug-in would refuse is -1 too, with *refusal saying why.
    int claimedIndex(std::string* refusal) const;
    float toneHz(int tonePeriod) const;

    // Plays the note, handing each frame to row with what the frame wrote into
    // out and err, the taps on standard output and error. With audio, the note
    // also goes through the chip's whole signal chain into it.
    void play(const TraceOptions& options, Tap& out, Tap& err, const std::function<void(const FrameRow&)>& row,
              const AudioSink& audio) const;
    // The same for a phrase of notes, wheels and controls.
    void play(const Phrase& phrase, Tap& out, Tap& err, const std::function<void(const FrameRow&)>& row,
              const AudioSink& audio) const;

private:
    PatchTrace(std::unique_ptr<const Python> own, const Python* python, const std::string& file);
    void flushPython() const;

    const std::unique_ptr<const Python> _ownPython;
    const Python& _python;
    Config _config;
    const std::unique_ptr<const Module> _module;
    const std::unique_ptr<const ProgramInfoImpl> _info;
    const std::unique_ptr<ModuleProgram> _program;
};
