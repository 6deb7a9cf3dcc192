/*
 * Loads one patch module and plays a note through it. The constructor builds the configuration,
 * the module and the program; play then sets up a fresh Chain for each note. For every program
 * frame it renders audio up to that point, releases the key if it is due, fires the patch's frame
 * and hands the resulting registers to the row callback together with the captured output. Audio
 * is rendered only when the caller passes a sink.
 */
#include "trace.h"

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "chip/env.h"
#include "chip/level.h"
#include "chip/mixer.h"
#include "chip/noise.h"
#include "output/pcm.h"
#include "chip/tone.h"
#include "options.h"
#include "tap.h"
#include "synth.h"
#include "util/logqueue.h"

namespace {

namespace fs = boost::filesystem;

// The real envelope node, which also tells whether a frame restarted it.
class TracedEnv : public Env {
public:
    using Env::Env;
    // Lets the real envelope react first, then notes the event; play clears the flag before each
    // frame.
    void shapeChanged() override {
        Env::shapeChanged();
        restarted = true;
    }
    bool restarted = false;
};

// The chip wired as a synth instance wires it; the PCM node only when the audio is wanted.
struct Chain {
    // Members are built in the order they are declared, and each node takes earlier ones as
    // arguments, so the declarations below cannot be reordered freely.
    Chain(const Config& config, int sampleRate, bool audio)
        : state(config),
          tone(config, state),
          noise(config, state),
          mixer(state, tone, noise),
          env(config, state),
          level(config, state, mixer, env),
          pcm(audio ? std::make_unique<PCM>(config, state, level, sampleRate) : nullptr) {
        state.reset();
        tone.start();
        noise.start();
        mixer.start();
        env.start();
        level.start();
        if (pcm) pcm->start();
    }
    // Renders up to host frame x into audio, then catches up the nodes nobody pulled.
    void renderTo(Frames::cursor x, const AudioSink& audio) {
        // Does nothing when x has already been reached, so a release and a program frame at the
        // same position do not emit samples twice.
        if (!pcm || x <= pcm->cursor()) return;
        const View<float> block = pcm->renderNew(x);
        const float* samples = block.begin(0);
        audio(samples, block.limit());
        for (Maskable* node : {static_cast<Maskable*>(&tone), static_cast<Maskable*>(&noise),
                               static_cast<Maskable*>(&env)})
            node->catchUp(level.cursor());
    }

    State state;
    Tone tone;
    Noise noise;
    Mixer mixer;
    TracedEnv env;
    Level level;
    const std::unique_ptr<PCM> pcm;
};

// Modules beside the patch import as they do from the modules directory.
Config configFor(const fs::path& file) {
    Config config;
    // Made absolute first, because a bare "patch.py" has no parent path.
    config._modulesDir = fs::absolute(file).parent_path();
    return config;
}

}  // namespace

// The initialisers run in the header's member order, which lets the program use the module and
// info before it. Without a working Python, module and program stay null and operator bool tells
// the caller. The file's stem is the import name: "bass.py" is imported as "bass".
PatchTrace::PatchTrace(const std::string& file)
    : _config(configFor(file)),
      _module(_python ? std::make_unique<const Module>(_config) : nullptr),
      _info(std::make_unique<const ProgramInfoImpl>(0, fs::absolute(file), fs::path(file).stem().string())),
      _program(_python ? std::make_unique<const ProgramImpl>(_config, *_module, _python, *_info) : nullptr) {}

PatchTrace::~PatchTrace() = default;

// Walks from module to program to index, each step guarded against the one before failing. The
// result stays -1 if any is absent, and then refusal is not touched.
int PatchTrace::claimedIndex(std::string* refusal) const {
    int index = -1;
    _program->runTask([&] {
        const PyRef module = Interpreter::import(_info->name());
        const PyRef program = module ? module.getAttr("program") : PyRef(nullptr);
        const PyRef claimed = program ? program.getAttr("index") : PyRef(nullptr);
        if (claimed) index = ProgramInfos::claimedIndex(claimed, refusal);
    });
    return index;
}

float PatchTrace::toneHz(int tonePeriod) const {
    return _config._nominalClock / float(2 * _config.YM2149_ATOM_SIZE * sizex(tonePeriod));
}

// Python buffers its streams above the descriptors, so without this a frame's output could turn up
// on a later row.
void PatchTrace::flushPython() const {
    _program->runTask([] {
        for (const char* name : {"stdout", "stderr"}) {
            PyObject* stream = PySys_GetObject(name);  // borrowed
            // A stream can be missing or set to None, and neither can be flushed.
            if (stream && stream != Py_None) PyRef(PyObject_CallMethod(stream, "flush", nullptr));
        }
    });
}

void PatchTrace::play(const TraceOptions& o, Tap& out, Tap& err, const std::function<void(const FrameRow&)>& row,
                      const AudioSink& audio) const {
    const double rate = o.rate > 0 ? o.rate : double(_program->rate());
    const int sampleRate = int(o.sampleRate);
    // An explicit count wins, then a duration, then half a second past the release. A 1 s note at
    // 50 frames per second gives 1.5 * 50 = 75 frames, and at least one frame is played even for a
    // duration of 0.
    const int frames = o.frames >= 0 ? o.frames
                       : o.seconds >= 0 ? std::max(1, int(std::ceil(o.seconds * rate)))
                                        : std::max(1, int(std::ceil((o.length + 0.5) * rate)));
    Chain chain(_config, sampleRate, bool(audio));
    const Frames::cursor offX = Frames::cursor(std::llround(o.length * sampleRate));
    int releaseFrame = -1;
    // These are addresses inside the caller's options, which outlive the chain.
    chain.state.setControls(&o.alpha, &o.beta);
    chain.state.noteOn(0, o.note, o.velocity);
    for (int k = 0; k < frames; ++k) {
        const Frames::cursor frameX = Synth::programFrameOffset(k, rate, sampleRate);
        // At one host frame the release comes before the program frame, as in the plug-in.
        if (releaseFrame < 0 && offX <= frameX) {
            // Audio before the release must be rendered while the key is still held, so this comes
            // ahead of noteOff. Setting releaseFrame makes this the row with offFrame 0 and keeps
            // the branch from running again.
            chain.renderTo(offX, audio);
            chain.state.noteOff(offX, o.note);
            releaseFrame = k;
        }
        chain.renderTo(frameX, audio);
        // Cleared right before the frame fires, so the row reports only a restart that happens
        // from here on.
        chain.env.restarted = false;
        LogQueue::flush();  // a frame's lines go out through the queue, as in the plug-in
        out.take();
        err.take();  // the note's own log lines are no frame's
        if (!fireNextFrame(*_program, chain.state, chain.env)) throw std::logic_error("a frame could not run");
        // Python's buffers and the log queue must both be emptied before the takes below, or the
        // text would miss its row.
        flushPython();
        LogQueue::flush();
        const State& s = chain.state;
        // The time comes from the position in samples, so it follows the sample rate's grid. A
        // level5 of 31 is reported as (31 - 1) / 2 = 15.
        row(FrameRow{k, releaseFrame < 0 ? -1 : k - releaseFrame, double(frameX) / sampleRate,
                     s.TP(), s.NP(), s.EP(), (s.level5() - 1) / 2, toneHz(s.TP()), s.levelMode(), s.toneFlag(),
                     s.noiseFlag(), chain.env.envShapeName(), chain.env.shapeIndex(), chain.env.restarted,
                     out.take(), err.take()});
    }
    // The last frame still has to sound for its full length, up to where the next one would have
    // begun.
    chain.renderTo(Synth::programFrameOffset(frames, rate, sampleRate), audio);
}
