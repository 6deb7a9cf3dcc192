// dssi-render: plays a MIDI file or a list of notes through a DSSI synth into a WAV file.

#include <cstdio>
#include <exception>

#include "error.h"
#include "options.h"
#include "plugin.h"
#include "render.h"
#include "score.h"
#include "wav.h"

namespace {

constexpr double PROGRESS_SECONDS = 1.0;

Score buildScore(const Options& o) {
    Score score = o.midiFile.empty() ? Score() : Score::fromMidiFile(o.midiFile, double(o.rate));
    if (o.program) score.add({0, ScoreEvent::PROGRAM, 0, 0, o.program->first, o.program->second});
    for (const auto& n : o.notes) {
        const uint64_t on = frameAt(n.start, double(o.rate));
        score.add({on, ScoreEvent::NOTE_ON, n.note, n.velocity});
        score.add({on + frameAt(n.length, double(o.rate)), ScoreEvent::NOTE_OFF, n.note, 64});
    }
    for (const auto& c : o.changes) score.add({frameAt(c.time, double(o.rate)), ScoreEvent::PROGRAM, 0, 0, c.bank, c.program});
    score.sort();
    return score;
}

int run(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    const Score score = buildScore(o);
    PluginLibrary library(findPlugin(o.plugin));
    const DSSI_Descriptor& descriptor = library.descriptor(o.label);
    PluginInstance instance(descriptor, o.rate, o.block);
    WavWriter out(o.output, instance.channels(), o.rate);
    const RenderSettings settings{o.rate, o.block, frameAt(o.tail, double(o.rate)),
                                  double(score.endFrame()) / double(o.rate) + o.tail > PROGRESS_SECONDS};
    render(instance, score, settings, out);
    out.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UserError& e) {
        std::fprintf(stderr, "dssi-render: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dssi-render: failed: %s\n", e.what());
    }
    return 1;
}
