// SPDX-License-Identifier: GPL-2.0-or-later
// Judges a recorded note: note_check WAV FREQUENCY TOLERANCE LEVEL LEVEL_TOLERANCE [autocorrelation] [autocorrelation]
// Finds the stretch where the note sounds, measures the middle of it, prints
// what it found (by rising crossings, or by autocorrelation for waves with
// many crossings) and exits 0 when both are within tolerance (LEVEL "-" skips the level).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wav_file.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: note_check WAV FREQUENCY TOLERANCE LEVEL LEVEL_TOLERANCE\n");
        return 2;
    }
    const Audio a = readWav(argv[1]);
    if (a.channel.empty()) {
        std::fprintf(stderr, "note_check: cannot read %s\n", argv[1]);
        return 1;
    }
    // The note is the span from the first to the last sample that changes by more
    // than a little from its neighbour; a held level after the release does not.
    const auto& s = a.channel[0];
    size_t first = s.size(), last = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (std::fabs(s[i] - s[i - 1]) > 0.01f) first = std::min(first, i), last = i;
    if (first >= last || last - first < size_t(a.rate / 2)) {
        std::fprintf(stderr, "note_check: no note of half a second or more in %s\n", argv[1]);
        return 1;
    }
    const size_t quarter = (last - first) / 4;
    const double f = argc == 7 ? autocorrelationFrequency(s, first + quarter, last - quarter, a.rate)
                               : crossingFrequency(s, first + quarter, last - quarter, a.rate);
    const float level = medianLevel(s, first + quarter, last - quarter);
    std::printf("note from %.3f s to %.3f s: %.3f Hz, median level %.4f\n", double(first) / a.rate,
                double(last) / a.rate, f, double(level));
    bool ok = std::fabs(f - std::atof(argv[2])) <= std::atof(argv[3]);
    if (std::string(argv[4]) != "-") ok = ok && std::fabs(level - std::atof(argv[4])) <= std::atof(argv[5]);
    return ok ? 0 : 1;
}
