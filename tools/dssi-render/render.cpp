#include "render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "progress.h"

namespace {

snd_seq_event_t toSeqEvent(const ScoreEvent& e, unsigned long offset) {
    snd_seq_event_t s;
    std::memset(&s, 0, sizeof s);
    s.type = e.kind == ScoreEvent::NOTE_ON ? SND_SEQ_EVENT_NOTEON : SND_SEQ_EVENT_NOTEOFF;
    s.time.tick = unsigned(offset);
    s.data.note.channel = 0;
    s.data.note.note = (unsigned char) e.note;
    s.data.note.velocity = (unsigned char) e.velocity;
    return s;
}

}  // namespace

void render(PluginInstance& instance, const Score& score, const RenderSettings& settings, WavWriter& out) {
    const auto& events = score.events();
    // The last event must fall inside the render, even with no tail.
    const uint64_t total = score.endFrame() + std::max<uint64_t>(settings.tailFrames, events.empty() ? 0 : 1);
    std::vector<snd_seq_event_t> seq;
    seq.reserve(events.size());
    std::vector<const float*> channels;
    for (unsigned c = 0; c < instance.channels(); ++c) channels.push_back(instance.output(c));

    Progress progress(total, settings.progress);
    size_t next = 0;
    for (uint64_t block = 0; block < total; block += settings.block) {
        const uint64_t end = std::min(total, block + settings.block);
        uint64_t pos = block;
        while (pos < end) {
            while (next < events.size() && events[next].frame == pos && events[next].kind == ScoreEvent::PROGRAM) {
                if (instance.canSelectProgram()) instance.selectProgram(events[next].bank, events[next].program);
                ++next;
            }
            // Program changes sort first at their frame, so one met here lies beyond pos.
            uint64_t stop = end;
            seq.clear();
            for (; next < events.size() && events[next].frame < end; ++next) {
                const ScoreEvent& e = events[next];
                if (e.kind == ScoreEvent::PROGRAM) {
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
}
