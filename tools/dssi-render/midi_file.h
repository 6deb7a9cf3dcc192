#pragma once
// A Standard MIDI File read and checked before libsmf sees it.
//
// libsmf trusts the lengths a file claims: a chunk that runs past the end of
// the file is read out of bounds, and a track without an end-of-track event
// trips an assertion. So every chunk and every event is checked against the
// bytes that are really there first, and libsmf is handed a plain copy of what
// is to be played: channel messages, tempo changes and an end of track in
// each track, every event with its status byte. That copy also leaves out
// what libsmf would misread in a well-formed file: meta events of 128 bytes or
// more, escaped (0xF7) events, and chunks of kinds other than MThd and MTrk.

#include <cstdint>
#include <string>
#include <vector>

struct CheckedMidiFile {
    std::vector<unsigned char> plain;  // the copy for libsmf
    unsigned long sysex = 0;           // system exclusive (and escaped) messages left out
    unsigned long extraTracks = 0;     // tracks beyond the number the header announces, left out
};

// Throws UserError, "cannot read the MIDI file PATH: why", when the file cannot
// be read or is not a well-formed Standard MIDI File of format 0 or 1.
CheckedMidiFile checkMidiFile(const std::string& path);
