// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The side-by-side cases, in the order they were registered: who plays, what,
// and at which block size and rate; the benchmark's name is "SideBySide/" + name().
#include <string>
#include <vector>

struct SideBySideCase {
    std::string player;  // tobrelund, baseline, lv2, or a peer: xsynth-dssi, whysynth, hexter, gme-ay
    std::string piece;   // what it plays, e.g. "pluck/A4", "hihat/A4/retriggered", "A6"
    std::string note;    // A4 or A6: the peers' note to set it beside
    bool retriggered;    // struck 4 times a second for the whole run, rather than held
    unsigned long block, rate;
    std::string name() const { return player + "/" + piece + "/" + std::to_string(block) + "/" + std::to_string(rate); }
};

const std::vector<SideBySideCase>& sideBySideCases();
