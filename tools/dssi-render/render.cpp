#include "render.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

#include "progress.h"
#include "stop_signals.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

snd_seq_event_t toSeqEvent(const ScoreEvent& e, unsigned long offset) {
    snd_seq_event_t s;
    std::memset(&s, 0, sizeof s);
    s.time.tick = unsigned(offset);
    switch (e.kind) {
        case ScoreEvent::NOTE_ON:
        case ScoreEvent::NOTE_OFF:
        case ScoreEvent::KEY_PRESSURE:
            s.type = e.kind == ScoreEvent::NOTE_ON    ? SND_SEQ_EVENT_NOTEON
                     : e.kind == ScoreEvent::NOTE_OFF ? SND_SEQ_EVENT_NOTEOFF
                                                      : SND_SEQ_EVENT_KEYPRESS;
            s.data.note.channel = (unsigned char) e.channel;
            s.data.note.note = (unsigned char) e.note;
            s.data.note.velocity = (unsigned char) e.velocity;
            break;
        default:
            s.type = e.kind == ScoreEvent::CONTROL            ? SND_SEQ_EVENT_CONTROLLER
                     : e.kind == ScoreEvent::CHANNEL_PRESSURE ? SND_SEQ_EVENT_CHANPRESS
                                                              : SND_SEQ_EVENT_PITCHBEND;
            s.data.control.channel = (unsigned char) e.channel;
            s.data.control.param = unsigned(e.controller);
            s.data.control.value = e.value;
            break;
    }
    return s;
}

}  // namespace

uint64_t renderLength(const Score& score, uint64_t tailFrames) {
    return score.endFrame() + std::max<uint64_t>(tailFrames, score.events().empty() ? 0 : 1);
}

bool interrupted() { return stopRequested; }

void stopOnSignals() { onStopSignals(requestStop); }

uint64_t render(PluginInstance& instance, const Score& score, const RenderSettings& settings, AudioFile& out) {
    const auto& events = score.events();
    const uint64_t total = settings.totalFrames;
    std::vector<snd_seq_event_t> seq;
    seq.reserve(events.size());
    std::vector<const float*> channels;
    for (unsigned c = 0; c < instance.channels(); ++c) channels.push_back(instance.output(c));

    Progress progress(total, settings.progress);
    size_t next = 0;
    uint64_t block = 0;
    for (; block < total && !stopRequested; block += settings.block) {
        const uint64_t end = std::min(total, block + settings.block);
        uint64_t pos = block;
        while (pos < end) {
            for (; next < events.size() && events[next].frame == pos && events[next].byHost(); ++next) {
                const ScoreEvent& e = events[next];
                if (e.kind == ScoreEvent::PROGRAM) instance.selectProgram(e.bank, e.program);
                else instance.setControl(e.port, e.portValue);
            }
            // The host's changes sort first at their frame, so one met here lies beyond pos.
            uint64_t stop = end;
            seq.clear();
            for (; next < events.size() && events[next].frame < end; ++next) {
                const ScoreEvent& e = events[next];
                if (e.byHost()) {
                    stop = e.frame;
                    break;
                }
                seq.push_back(toSeqEvent(e, static_cast<unsigned long>(e.frame - pos)));
            }
            const auto frames = static_cast<unsigned long>(stop - pos);
            instance.run(frames, seq.data(), seq.size());
            out.write(channels, frames);
            pos = stop;
        }
        progress.update(end);
    }
    return std::min(block, total);
}
