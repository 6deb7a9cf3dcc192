#include "score.h"

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "error.h"

namespace {

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// libsmf reports through GLib's log; its words would only repeat ours.
void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

uint64_t frameAt(double seconds, double rate) { return uint64_t(std::llround(std::max(0.0, seconds) * rate)); }

void Score::add(const ScoreEvent& event) { _events.push_back(event); }

void Score::sort() {
    std::stable_sort(_events.begin(), _events.end(),
                     [](const ScoreEvent& a, const ScoreEvent& b) {
                         // At one frame a program change comes first, so that it sounds in that frame's notes.
                         const bool aFirst = a.kind == ScoreEvent::PROGRAM, bFirst = b.kind == ScoreEvent::PROGRAM;
                         return a.frame != b.frame ? a.frame < b.frame : aFirst && !bFirst;
                     });
}

Score Score::fromMidiFile(const std::string& path, double rate) {
    const guint handler = g_log_set_handler("smfsh", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), quietLog, nullptr);
    const GLogFunc previous = g_log_set_default_handler(quietLog, nullptr);
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_load(path.c_str()));
    g_log_set_default_handler(previous, nullptr);
    g_log_remove_handler("smfsh", handler);
    if (!smf) throw UserError("cannot read the MIDI file " + path + ": not a readable Standard MIDI File");

    Score score;
    unsigned long bankMsb = 0, bankLsb = 0;
    smf_rewind(smf.get());
    while (smf_event_t* event = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 2) continue;
        const unsigned char status = event->midi_buffer[0];
        if ((status & 0x0f) != 0) continue;  // channel 1 only
        const int data1 = event->midi_buffer[1] & 0x7f;
        const int data2 = event->midi_buffer_length > 2 ? event->midi_buffer[2] & 0x7f : 0;
        const uint64_t frame = frameAt(event->time_seconds, rate);
        switch (status & 0xf0) {
            case 0x90:
                score.add({frame, data2 ? ScoreEvent::NOTE_ON : ScoreEvent::NOTE_OFF, data1, data2});
                break;
            case 0x80:
                score.add({frame, ScoreEvent::NOTE_OFF, data1, data2});
                break;
            case 0xb0:
                if (data1 == 0) bankMsb = unsigned(data2);
                if (data1 == 32) bankLsb = unsigned(data2);
                break;
            case 0xc0:
                score.add({frame, ScoreEvent::PROGRAM, 0, 0, bankMsb * 128 + bankLsb, unsigned(data1)});
                break;
        }
    }
    score.sort();
    return score;
}
