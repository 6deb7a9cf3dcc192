// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command line of dssi-render.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    std::string plugin;
    std::string label;
    std::string midiFile;
    std::string output;
    std::string stems;  // a folder for one file per channel played, or empty
    unsigned long rate = 44100;
    unsigned long block = 256;
    double tail = 1.0;
    double maxLength = 3600;                  // seconds the render may last
    int channel = 0;                          // MIDI channel 0 to 15 of the file to play; -1 for every channel
    std::optional<std::string> sampleFormat;  // "16", "24" or "float"; the container's default when absent
    std::optional<std::pair<unsigned long, unsigned long>> program;
    // Times in seconds until the rate is known.
    struct Note {
        int note;
        double start, length;
        int velocity;
    };
    struct Change {
        double time;
        unsigned long bank, program;
    };
    struct Setting {
        std::string port;
        float value;
    };  // port: a name or a number, as given
    std::vector<Note> notes;
    std::vector<Change> changes;
    std::vector<Setting> settings;
};

// Throws UserError for anything it cannot use.
Options parseOptions(int argc, char** argv);

extern const char* const USAGE;
