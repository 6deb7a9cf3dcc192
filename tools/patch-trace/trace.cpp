// SPDX-License-Identifier: GPL-2.0-or-later
#include "trace.h"

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "chip/env.h"
#include "chip/level.h"
#include "chip/mixer.h"
#include "chip/noise.h"
#include "output/pcm.h"
#include "chip/tone.h"
#include "midi_channel.h"
#include "options.h"
#include "phrase.h"
#include "tap.h"
#include "synth.h"
#include "util/logqueue.h"

namespace {

namespace fs = boost::filesystem;

// The real envelope node, which also tells whether a frame restarted it.
class TracedEnv : public Env {
public:
    using Env::Env;
    void shapeChanged() override {
        Env::shapeChanged();
        // Stays set until play clears it just before firing a frame, so a true value afterwards
        // belongs to that frame.
        restarted = true;
    }
    bool restarted = false;
};

// The chip wired as a synth instance wires it; the PCM node only when the audio is wanted.
struct Chain {
    Chain(const Config& config, int sampleRate, bool audio)
        : tone(config, registers),
          noise(config, registers),
          mixer(registers, tone, noise),
          env(config, registers),
          level(config, registers, mixer, env),
          pcm(audio ? std::make_unique<PCM>(config, registers, level, sampleRate) : nullptr) {
        tone.start();
        noise.start();
        mixer.start();
        env.start();
        level.start();
        if (pcm) pcm->start();
    }
    // Renders up to host frame x into audio, then catches up the nodes nobody pulled.
    void renderTo(Frames::cursor x, const AudioSink& audio) {
        // Without audio there is nothing to render and play yields rows alone. The cursor test
        // covers several events at one host frame, where the samples up to x are already out.
        if (!pcm || x <= pcm->cursor()) return;
        const View<float> block = pcm->renderNew(x);
        const float* samples = block.begin(0);
        audio(samples, block.limit());
        // x counts host frames, while these nodes sit ahead of the PCM node that is given the
        // sample rate; the target is therefore level's own cursor, not x.
        for (Maskable* node :
             {static_cast<Maskable*>(&tone), static_cast<Maskable*>(&noise), static_cast<Maskable*>(&env)})
            node->catchUp(level.cursor());
    }

    // Members are built in this order, whatever the initialiser list says: registers before the
    // nodes that take them, and tone and noise before mixer. Moving a field up could hand a
    // constructor an object that does not exist yet.
    NoteContext context;
    Registers registers;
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
    config.modulesDir = fs::absolute(file).parent_path();
    return config;
}

}  // namespace

PatchTrace::PatchTrace(const std::string& file) : PatchTrace(std::make_unique<const Python>(), nullptr, file) {}

PatchTrace::PatchTrace(const Python& python, const std::string& file) : PatchTrace(nullptr, &python, file) {}

// Exactly one of own and python is set by the two public constructors. _ownPython is declared
// before _python, so it already holds the runtime when the reference is bound, and it is destroyed
// after the module and the program. If the runtime tests false, _module and _program stay null and
// the object itself tests false.
PatchTrace::PatchTrace(std::unique_ptr<const Python> own, const Python* python, const std::string& file)
    : _ownPython(std::move(own)),
      _python(python ? *python : *_ownPython),
      _config(configFor(file)),
      _module(_python ? std::make_unique<const Module>(_config) : nullptr),
      _info(std::make_unique<const ProgramInfoImpl>(0, fs::absolute(file), fs::path(file).stem().string())),
      _program(_python ? std::make_unique<ModuleProgram>(_config, *_module, _python, *_info) : nullptr) {}

PatchTrace::~PatchTrace() = default;

int PatchTrace::claimedIndex(std::string* refusal) const {
    // Stays -1 when the import or either attribute lookup gives null; refusal is passed on only
    // once there is an index to judge.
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
    // Inversely proportional to the period: a period of 200 gives half the frequency of a period
    // of 100.
    return _config.nominalClock / float(2 * _config.YM2149_ATOM_SIZE * sizex(tonePeriod));
}

void PatchTrace::flushPython() const {
    _program->runTask([] {
        // Python buffers its stream objects, so unflushed text could reach the tap during a later
        // frame and be put on the wrong row. A stream may be missing or None, and is then skipped.
        for (const char* name : {"stdout", "stderr"}) {
            PyObject* stream = PySys_GetObject(name);  // borrowed
            if (stream && stream != Py_None) PyRef(PyObject_CallMethod(stream, "flush", nullptr));
        }
    });
}

void PatchTrace::play(const TraceOptions& o, Tap& out, Tap& err, const std::function<void(const FrameRow&)>& row,
                      const AudioSink& audio) const {
    // Needed here to turn seconds into frames; phrase.rate keeps the option as given, and the
    // other play falls back to the program's rate in the same way.
    const double rate = o.rate > 0 ? o.rate : double(_program->rate());
    Phrase phrase;
    phrase.notes = {{o.note, 0, o.length, o.velocity}};
    phrase.alpha = o.alpha;
    phrase.beta = o.beta;
    phrase.rate = o.rate;
    phrase.sampleRate = o.sampleRate;
    // A given frame count wins, even 0, then a duration, then the note's length plus half a second
    // for the release. At 50 frames a second a note of 1 s gives ceil(1.5 * 50) = 75 frames.
    phrase.frames = o.frames >= 0    ? o.frames
                    : o.seconds >= 0 ? std::max(1, int(std::ceil(o.seconds * rate)))
                                     : std::max(1, int(std::ceil((o.length + 0.5) * rate)));
    play(phrase, out, err, row, audio);
}

namespace {

struct KeyEvent {
    Frames::cursor x;
    bool on;
    int note, velocity;
};

// Every key's press and release in time; at one host frame a release comes first.
std::vector<KeyEvent> keyEvents(const Phrase& p) {
    std::vector<KeyEvent> events;
    for (const Phrase::Note& n : p.notes) {
        // Times before zero are moved to host frame 0; 0.5 s at 48000 Hz is host frame 24000.
        const auto on = Frames::cursor(std::llround(std::max(0.0, n.start) * double(p.sampleRate)));
        const auto off = Frames::cursor(std::llround(std::max(0.0, n.start + n.length) * double(p.sampleRate)));
        events.push_back({on, true, n.note, n.velocity});
        events.push_back({std::max(on, off), false, n.note, 0});
    }
    // Were the press first, a key repeated exactly where its last note ends would be pressed and
    // released at once. The stable sort keeps a chord's presses in the phrase's order.
    std::stable_sort(events.begin(), events.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.x < b.x || (a.x == b.x && !a.on && b.on); });
    return events;
}

// The wheels as a host would have sent them by now: bend in MIDI's 14 bits, mod as controller 1.
void sendWheels(MidiChannel& channel, NoteContext& context, Registers& registers, Frames::cursor x, const Phrase& p) {
    const double t = double(x) / double(p.sampleRate);
    if (!p.bend.empty()) {
        // Half a bend is 4096 and a full downward one -8192, but a full upward one rounds to 8192,
        // one more than 14 bits hold, hence the second clamp to 8191. An empty curve sends
        // nothing.
        const long value = std::lround(std::clamp(curveAt(p.bend, t), -1.0, 1.0) * 8192);
        channel.apply(context, registers, x, Event{x, Event::PITCH_BEND, 0, int(std::clamp(value, -8192L, 8191L))});
    }
    if (!p.mod.empty())
        channel.apply(context, registers, x,
                      Event{x, Event::CONTROLLER, 1, int(std::lround(std::clamp(curveAt(p.mod, t), 0.0, 1.0) * 127))});
}

}  // namespace

void PatchTrace::play(const Phrase& p, Tap& out, Tap& err, const std::function<void(const FrameRow&)>& row,
                      const AudioSink& audio) const {
    const double rate = p.rate > 0 ? p.rate : double(_program->rate());
    const int sampleRate = int(p.sampleRate);
    const std::vector<KeyEvent> events = keyEvents(p);
    const bool counted = p.frames >= 0;
    const Frames::cursor firstOn = events.empty() ? 0 : events.front().x;
    // A counted run ends where the frame after its last one would fall, measured from the first
    // event, so for a single note the last frame sounds for its full length. Otherwise p.seconds
    // sets the end: 2 s at 44100 Hz is 88200.
    const Frames::cursor endX = counted ? firstOn + Synth::programFrameOffset(p.frames, rate, sampleRate)
                                        : Frames::cursor(std::llround(std::max(0.0, p.seconds) * sampleRate));
    Chain chain(_config, sampleRate, bool(audio));
    MidiChannel channel;
    channel.reset(chain.context);
    // These are pointers into the phrase, which the caller keeps alive for the whole call.
    chain.context.setControls(&p.alpha, &p.beta);
    size_t next = 0;
    int fired = 0;
    // Merges two timelines, the sorted key events and the program frames of the current note,
    // taking whichever is due first. Both are worked out anew in each round, because a key can
    // change which note is on.
    for (;;) {
        if (counted && fired >= p.frames) break;
        NoteContext& s = chain.context;
        Registers& r = chain.registers;
        const Frames::cursor onX = s.onOrMax();
        // Computed from the note's start and its frame number rather than by adding steps, so
        // rounding does not build up. With no note on it stays at CURSOR_MAX, and only a key can
        // move things along.
        const Frames::cursor frameX = onX == Frames::CURSOR_MAX
                                          ? Frames::CURSOR_MAX
                                          : onX + Synth::programFrameOffset(s.noteFrame(), rate, sampleRate);
        if (next < events.size() && events[next].x <= frameX && (counted || events[next].x < endX)) {
            // At one host frame the key comes before the program frame, as in the plug-in.
            const KeyEvent& e = events[next++];
            // The sound up to the key is rendered before the key changes anything, so the old
            // state lasts exactly until e.x.
            chain.renderTo(e.x, audio);
            sendWheels(channel, s, r, e.x, p);
            if (e.on) channel.noteOn(s, e.x, e.note, e.velocity);
            else channel.noteOff(s, e.x, e.note);
            continue;
        }
        // Either no note is on and no key is left to start one, or the frame falls at or after the
        // end of a timed run.
        if (frameX == Frames::CURSOR_MAX || (!counted && frameX >= endX)) break;
        chain.renderTo(frameX, audio);
        sendWheels(channel, s, r, frameX, p);
        chain.env.restarted = false;
        LogQueue::flush();  // a frame's lines go out through the queue, as in the plug-in
        out.take();
        err.take();  // the note's own log lines are no frame's
        // Read before firing, since the loop relies on fireNextFrame to move the note on to its
        // next frame.
        const int k = s.noteFrame(), offFrame = s.offFrameOrNeg();
        // A note is on whenever this point is reached, so a refusal here means the loop's own
        // reckoning is broken.
        if (!fireNextFrame(*_program, s, r, chain.env)) throw std::logic_error("a frame could not run");
        ++fired;
        flushPython();
        LogQueue::flush();
        // level5 is brought down to the range of the four-bit level: 31 gives 15 and 1 gives 0.
        row(FrameRow{k, offFrame, double(frameX) / sampleRate, r.TP(), r.NP(), r.EP(), (r.level5() - 1) / 2,
                     toneHz(r.TP()), r.levelMode(), r.toneFlag(), r.noiseFlag(), chain.env.envShapeName(),
                     chain.env.shapeIndex(), chain.env.restarted, out.take(), err.take()});
    }
    // The registers keep their last values, and the stretch after the final event is rendered with
    // them.
    chain.renderTo(endX, audio);
}
