// SPDX-License-Identifier: GPL-2.0-or-later
#include "score.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "midi_file.h"

// Turns the channel messages of a MIDI file into a score of events placed at exact frames. The
// reader goes through the checked events in order, keeping a tempo map and each channel's bank as
// it goes, so an event is timed and given its bank by what came before it. Times before zero land
// on frame 0. Events are merely appended as they are read, and the sort at the end puts them in
// the order that playing and endFrame rely on.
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
    // The sort must be stable: two host changes at one frame compare as equal, as do two notes,
    // and keep the order they were added in.
    std::stable_sort(_events.begin(), _events.end(), [](const ScoreEvent& a, const ScoreEvent& b) {
        // At one frame the host's changes come first, so that they hold for that frame's events.
        return a.frame != b.frame ? a.frame < b.frame : a.byHost() && !b.byHost();
    });
}

MidiScore readMidiFile(const std::string& path, double rate, int channel) {
    const CheckedMidiFile checked = checkMidiFile(path);
    MidiScore result;
    result.sysex = checked.sysex;
    result.extraTracks = checked.extraTracks;
    Score& score = result.score;
    std::array<unsigned long, 16> bankMsb{}, bankLsb{};
    TempoMap tempo(checked.ppqn);
    for (const MidiEvent& event : checked.events) {
        const unsigned char status = event.bytes[0];
        // Tempo changes are handled ahead of the channel filter, since they hold for every channel
        // and their status byte names none.
        if (status == 0xff) {
            tempo.change(event.pulse, event.tempo);
            continue;
        }
        const int c = status & 0x0f;
        const int data1 = event.bytes[1] & 0x7f;
        const int data2 = event.bytes[2] & 0x7f;
        // Counted before the filter, so notes covers the channels left out too.
        if ((status & 0xf0) == 0x90 && data2) ++result.notes[size_t(c)];
        if (channel >= 0 && c != channel) {
            ++result.other[size_t(c)];
            continue;
        }
        // Each frame is worked out from the absolute time, so rounding errors do not add up along
        // the file.
        const uint64_t frame = frameAt(tempo.seconds(event.pulse), rate);
        ScoreEvent e{frame, ScoreEvent::NOTE_ON};
        e.channel = c;
        switch (status & 0xf0) {
            case 0x90:
                // A note-on with velocity 0 is a note-off in MIDI; it carries no release velocity,
                // so the middle value 64 is given.
                score.add(data2 ? ScoreEvent::noteOn(frame, c, data1, data2)
                                : ScoreEvent::noteOff(frame, c, data1, 64));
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
                // Controller 0 holds the upper seven bits of the bank and controller 32 the lower:
                // 1 and 2 give 1 * 128 + 2 = 130. Both stay set for later changes on the channel,
                // and start at 0.
                score.add(ScoreEvent::programChange(frame, c, bankMsb[size_t(c)] * 128 + bankLsb[size_t(c)],
                                                    unsigned(data1)));
                break;
            case 0xd0:
                e.kind = ScoreEvent::CHANNEL_PRESSURE, e.value = data1;
                score.add(e);
                break;
            case 0xe0:
                // The second data byte is the upper half: 64 and 0 give 8192 - 8192 = 0, the
                // centre, while 127 and 127 give 8191.
                e.kind = ScoreEvent::PITCH_BEND, e.value = (data2 << 7 | data1) - 8192;
                score.add(e);
                break;
        }
    }
    score.sort();
    return result;
}
