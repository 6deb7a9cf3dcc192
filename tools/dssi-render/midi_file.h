// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A Standard MIDI File read and checked: what is to be played, channel
// messages and tempo changes, each at its pulse, in the order of play.
//
// Every chunk and every event is checked against the bytes that are really
// there. The file is read here rather than by libsmf, whose tempo map takes
// time cubic in the size of a crafted file (thousands of tracks with a tempo
// change each, or a million events at one pulse); here the work is one pass
// over the bytes and one sort of the events. Meta events other than tempo
// changes, system exclusive and escaped (0xF7) events, and chunks of kinds
// other than MThd and MTrk are left out.

#include <cstdint>
#include <string>
#include <vector>

struct MidiEvent {
    uint64_t pulse;
    unsigned char bytes[3];  // a channel message with its status byte; 0xFF: a tempo change
    uint32_t tempo;          // of a tempo change: microseconds a quarter note
};

struct CheckedMidiFile {
    unsigned ppqn = 0;              // pulses a quarter note
    std::vector<MidiEvent> events;  // by pulse; at one pulse by track, then as they lie in it
    unsigned long sysex = 0;        // system exclusive (and escaped) messages left out
    unsigned long extraTracks = 0;  // tracks beyond the number the header announces, left out
};

// Where a pulse lies, in seconds, under the file's tempo changes (120 beats a
// minute until the first), for pulses given in the order of the events.
class TempoMap {
public:
    explicit TempoMap(unsigned ppqn) : _ppqn(ppqn) {}
    // A tempo change at pulse (no earlier than the last one given).
    void change(uint64_t pulse, uint32_t tempo);
    double seconds(uint64_t pulse) const;

private:
    unsigned _ppqn;
    uint64_t _pulse = 0;  // where the tempo in force began
    double _seconds = 0;  // and when
    uint32_t _tempo = 500000;
};

// Throws UserError, "cannot read the MIDI file PATH: why", when the file cannot
// be read or is not a well-formed Standard MIDI File of format 0 or 1.
CheckedMidiFile checkMidiFile(const std::string& path);
