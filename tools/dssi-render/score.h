// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What to play: channel messages, program changes and port settings at exact frames.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ScoreEvent {
    enum Kind {
        NOTE_ON,
        NOTE_OFF,
        KEY_PRESSURE,
        CONTROL,
        CHANNEL_PRESSURE,
        PITCH_BEND,  // events for run_synth
        PROGRAM,
        PORT,  // the host's own doing
    };
    uint64_t frame;
    Kind kind;
    int channel = 0;                      // 0 to 15
    int note = 0, velocity = 0;           // NOTE_ON, NOTE_OFF; KEY_PRESSURE: velocity is the pressure
    int controller = 0, value = 0;        // CONTROL; CHANNEL_PRESSURE and PITCH_BEND (-8192 to 8191): value
    unsigned long bank = 0, program = 0;  // PROGRAM
    unsigned long port = 0;               // PORT
    float portValue = 0;                  // PORT

    bool byHost() const { return kind == PROGRAM || kind == PORT; }

    static ScoreEvent noteOn(uint64_t frame, int channel, int note, int velocity);
    static ScoreEvent noteOff(uint64_t frame, int channel, int note, int velocity);
    static ScoreEvent programChange(uint64_t frame, int channel, unsigned long bank, unsigned long program);
};

// Sorted by frame; at one frame the host's own changes come first, and events
// otherwise keep the order they were added in.
class Score {
public:
    void add(const ScoreEvent& event);
    void sort();

    const std::vector<ScoreEvent>& events() const { return _events; }
    std::vector<ScoreEvent>& events() { return _events; }
    uint64_t endFrame() const { return _events.empty() ? 0 : _events.back().frame; }

private:
    std::vector<ScoreEvent> _events;
};

// A Standard MIDI File's channel messages, and what was left out of them.
struct MidiScore {
    Score score;
    std::array<unsigned long, 16> notes{};  // note-ons in the file, by channel
    std::array<unsigned long, 16> other{};  // events of channels not played, by channel
    unsigned long sysex = 0;                // system exclusive messages, never played
    unsigned long extraTracks = 0;          // tracks beyond those the header announces
};

// Channel `channel` (0 to 15, or -1 for all) of a Standard MIDI File: notes,
// key pressure, controllers, program changes (bank select, controllers 0 and
// 32, picks the bank of later ones on its channel), channel pressure and pitch
// bend. Throws UserError for a file it cannot read or that is not well formed.
MidiScore readMidiFile(const std::string& path, double rate, int channel);

// Frame of a time in seconds at a rate, rounded to the nearest frame.
uint64_t frameAt(double seconds, double rate);
