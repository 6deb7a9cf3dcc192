#pragma once
// The command line of dssi-render.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "score.h"

struct Options {
    bool help = false;
    std::string plugin;
    std::string label;
    std::string midiFile;
    std::string output;
    unsigned long rate = 44100;
    unsigned long block = 256;
    double tail = 1.0;
    std::optional<std::pair<unsigned long, unsigned long>> program;
    // Times in seconds until the rate is known.
    struct Note { int note; double start, length; int velocity; };
    struct Change { double time; unsigned long bank, program; };
    std::vector<Note> notes;
    std::vector<Change> changes;
};

// Throws UserError for anything it cannot use.
Options parseOptions(int argc, char** argv);

extern const char* const USAGE;
