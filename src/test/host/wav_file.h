// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading back rendered audio, and the two measures the tests judge it by.

#include <string>
#include <vector>

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;                           // libsndfile's SF_FORMAT_* container | subtype
    std::vector<std::vector<float>> channel;  // one vector per channel
};

// Empty channels when the file cannot be read.
Audio readWav(const std::string& path);

// Frequency from the rising crossings of the mean over [begin, end).
double crossingFrequency(const std::vector<float>& s, size_t begin, size_t end, int rate);
// Median of the absolute sample values over [begin, end).
float medianLevel(const std::vector<float>& s, size_t begin, size_t end);
// Frequency from the strongest autocorrelation lag between 50 Hz and 2 kHz,
// refined by a parabola through its neighbours: for waves with many crossings.
double autocorrelationFrequency(const std::vector<float>& s, size_t begin, size_t end, int rate);
