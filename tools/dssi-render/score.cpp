/*
 * Builds the frame-stamped event list a render plays from, either event by event or from a
 * Standard MIDI File. A file is read through a checked copy in memory, which libsmf parses and
 * times in seconds; the loop then turns its messages into score events, holding bank selects back
 * until a program change uses them. Events may be added in any order, but sort must run before the
 * list is played or its end frame is asked for.
 */
#include "score.h"

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "error.h"
#include "midi_file.h"

namespace {

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// libsmf reports through GLib's log; its words would only repeat ours.
void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

// Negative times become frame 0. At a rate of 48000, 0.50001 s is 24000.48 and gives 24000.
uint64_t frameAt(double seconds, double rate) { return uint64_t(std::llround(std::max(0.0, seconds) * rate)); }

ScoreEvent ScoreEvent::noteOn(uint64_t frame, int channel, int note, int velocity) {
    ScoreEvent e{frame, NOTE_ON};
    e.channel = channel, e.note = note, e.velocity = velocity;
    return e;
}

ScoreEvent ScoreEvent::noteOff(uint64_t frame, int channel, int note, int velocity) {
    ScoreEvent e = noteOn(frame, channel, note, velocity);
    e.kind = NOTE_OFF;
    return e;
}

ScoreEvent ScoreEvent::programChange(uint64_t frame, int channel, unsigned long bank, unsigned long program) {
    ScoreEvent e{frame, PROGRAM};
    e.channel = channel, e.bank = bank, e.program = program;
    return e;
}

void Score::add(const ScoreEvent& event) { _events.push_back(event); }

void Score::sort() {
    // The sort is stable so that a note-off and a note-on at one frame keep their order; swapped,
    // the note-off could end the new note at once.
    std::stable_sort(_events.begin(), _events.end(), [](const ScoreEvent& a, const ScoreEvent& b) {
        // At one frame the host's changes come first, so that they hold for that frame's events.
        return a.frame != b.frame ? a.frame < b.frame : a.byHost() && !b.byHost();
    });
}

MidiScore readMidiFile(const std::string& path, double rate, int channel) {
    const CheckedMidiFile checked = checkMidiFile(path);
    // Both handlers apply to the whole process, so they are put back right after the load and
    // before the throw below. The default one catches messages from domains without a handler of
    // their own.
    const guint handler = g_log_set_handler("smfsh", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), quietLog, nullptr);
    const GLogFunc previous = g_log_set_default_handler(quietLog, nullptr);
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_load_from_memory(checked.plain.data(), int(checked.plain.size())));
    g_log_set_default_handler(previous, nullptr);
    g_log_remove_handler("smfsh", handler);
    if (!smf) throw UserError("cannot read the MIDI file " + path + ": not a readable Standard MIDI File");

    MidiScore result;
    result.sysex = checked.sysex;
    result.extraTracks = checked.extraTracks;
    Score& score = result.score;
    std::array<unsigned long, 16> bankMsb{}, bankLsb{};
    smf_rewind(smf.get());
    while (smf_event_t* event = smf_get_next_event(smf.get())) {
        // The checked copy holds channel messages with their status byte, tempo changes and ends of track.
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 2) continue;
        const unsigned char status = event->midi_buffer[0];
        const int c = status & 0x0f;
        const int data1 = event->midi_buffer[1] & 0x7f;
        const int data2 = event->midi_buffer_length > 2 ? event->midi_buffer[2] & 0x7f : 0;
        // Counted before the channel filter, so channels that are not played show up too. A
        // note-on of velocity 0 is really a note-off and is not counted.
        if ((status & 0xf0) == 0x90 && data2) ++result.notes[size_t(c)];
        // Bank selects of other channels end here too and count as other.
        if (channel >= 0 && c != channel) {
            ++result.other[size_t(c)];
            continue;
        }
        const uint64_t frame = frameAt(event->time_seconds, rate);
        ScoreEvent e{frame, ScoreEvent::NOTE_ON};
        e.channel = c;
        switch (status & 0xf0) {
            case 0x90:
                // A note-on of velocity 0 carries no release velocity, so the note-off gets MIDI's
                // default of 64.
                score.add(data2 ? ScoreEvent::noteOn(frame, c, data1, data2) : ScoreEvent::noteOff(frame, c, data1, 64));
                break;
            case 0x80:
                score.add(ScoreEvent::noteOff(frame, c, data1, data2));
                break;
            case 0xa0:
                e.kind = ScoreEvent::KEY_PRESSURE, e.note = data1, e.velocity = data2;
                score.add(e);
                break;
            case 0xb0:
                // Bank select is the host's to keep for the next program change, as DSSI hosts do.
                if (data1 == 0) {
                    bankMsb[size_t(c)] = unsigned(data2);
                } else if (data1 == 32) {
                    bankLsb[size_t(c)] = unsigned(data2);
                } else {
                    e.kind = ScoreEvent::CONTROL, e.controller = data1, e.value = data2;
                    score.add(e);
                }
                break;
            case 0xc0:
                // MSB 1 and LSB 2 give bank 1 * 128 + 2 = 130, and both stay in force for later
                // program changes. The bank is stored in the event, so sorting cannot change it.
                score.add(ScoreEvent::programChange(frame, c, bankMsb[size_t(c)] * 128 + bankLsb[size_t(c)], unsigned(data1)));
                break;
            case 0xd0:
                e.kind = ScoreEvent::CHANNEL_PRESSURE, e.value = data1;
                score.add(e);
                break;
            case 0xe0:
                // Centres the 14-bit value on 0: data bytes 0 and 64 give 8192 - 8192 = 0, two
                // zeros give -8192 and two 127s give 8191.
                e.kind = ScoreEvent::PITCH_BEND, e.value = (data2 << 7 | data1) - 8192;
                score.add(e);
                break;
        }
    }
    score.sort();
    return result;
}
