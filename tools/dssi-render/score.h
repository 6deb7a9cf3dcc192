#pragma once
// What to play: channel-1 note-ons, note-offs and program changes at exact frames.

#include <cstdint>
#include <string>
#include <vector>

struct ScoreEvent {
    enum Kind { NOTE_ON, NOTE_OFF, PROGRAM };
    uint64_t frame;
    Kind kind;
    int note = 0;      // NOTE_ON, NOTE_OFF
    int velocity = 0;  // NOTE_ON, NOTE_OFF
    unsigned long bank = 0, program = 0;  // PROGRAM
};

// Sorted by frame; events at one frame keep the order they were written in.
class Score {
public:
    // A Standard MIDI File; bank select (controllers 0 and 32) picks the bank of later program changes.
    static Score fromMidiFile(const std::string& path, double rate);
    void add(const ScoreEvent& event);
    void sort();

    const std::vector<ScoreEvent>& events() const { return _events; }
    uint64_t endFrame() const { return _events.empty() ? 0 : _events.back().frame; }

private:
    std::vector<ScoreEvent> _events;
};

// Frame of a time in seconds at a rate, rounded to the nearest frame.
uint64_t frameAt(double seconds, double rate);
