// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command line of tobrelund-trace.

#include <string>

struct TraceOptions {
    bool help = false;
    bool version = false;
    std::string patch;  // the module file, NAME.py
    int note = 69;
    int velocity = 100;
    double length = 1.0;  // seconds the key is held
    int frames = -1;      // frames to trace; -1: from seconds, else until half a second after the release
    double seconds = -1;
    double rate = 0;            // frames per second; 0: the patch's program.rate
    float alpha = 0, beta = 0;  // the control ports
    bool csv = false;
    std::string wav;   // render the note into this file too, when not empty
    std::string plot;  // draw the frames and the waveform into this PNG or SVG, when not empty
    unsigned long sampleRate = 44100;
};

// Throws UserError for anything it cannot use.
TraceOptions parseTraceOptions(int argc, char** argv);

extern const char* const TRACE_USAGE;
