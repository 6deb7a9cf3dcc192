// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/program.h"

#include <cmath>

// Fixes the tuning from config at construction; freq then doubles the reference frequency for
// every _semitones notes upward.
Program::Program(const Config& config)
    : _refMidiNote(config.refMidiNote), _semitones(config.semitones), _refFreq(config.refFreq) {}

float Program::freq(int midiNote) const {
    return _refFreq * std::pow(2.0f, float(midiNote - _refMidiNote) / float(_semitones));
}
