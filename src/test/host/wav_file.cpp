// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

// Loads a sound file into one float vector per channel and estimates pitch and level from sample
// ranges. The measuring functions share no state: each takes a single channel's samples and clamps
// end to their size. They return 0 for ranges too short to measure, and readWav returns a default
// Audio when opening fails.
Audio readWav(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    std::vector<float> all(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    audio.channel.assign(size_t(info.channels), std::vector<float>(size_t(info.frames)));
    for (size_t i = 0; i < size_t(info.frames); ++i)
        for (size_t c = 0; c < size_t(info.channels); ++c) audio.channel[c][i] = all[i * size_t(info.channels) + c];
    return audio;
}

double crossingFrequency(const std::vector<float>& s, size_t begin, size_t end, int rate) {
    end = std::min(end, s.size());
    if (begin + 2 >= end) return 0;
    double mean = 0;
    for (size_t i = begin; i < end; ++i) mean += s[i];
    mean /= double(end - begin);
    double first = -1, last = -1;
    int count = 0;
    // Subtracting the mean keeps a DC offset from hiding crossings.
    for (size_t i = begin + 1; i < end; ++i) {
        const double a = s[i - 1] - mean, b = s[i] - mean;
        if (a < 0 && b >= 0) {
            // Linear interpolation places the crossing between samples: a = -1, b = 3 gives i - 1
            // + 0.25.
            const double at = double(i - 1) + a / (a - b);
            if (first < 0) first = at;
            else ++count;
            last = at;
        }
    }
    // The first crossing only opens the span, so count is whole periods; a lone crossing gives 0.
    return count ? count * rate / (last - first) : 0;
}

float medianLevel(const std::vector<float>& s, size_t begin, size_t end) {
    end = std::min(end, s.size());
    if (begin >= end) return 0;
    std::vector<float> a;
    for (size_t i = begin; i < end; ++i) a.push_back(std::fabs(s[i]));
    // A partial sort suffices; for an even size this picks the upper middle value.
    std::nth_element(a.begin(), a.begin() + long(a.size() / 2), a.end());
    return a[a.size() / 2];
}

double autocorrelationFrequency(const std::vector<float>& s, size_t begin, size_t end, int rate) {
    end = std::min(end, s.size());
    // At 44100 Hz the lags run from 22 to 882 samples.
    const size_t lo = size_t(rate / 2000), hi = size_t(rate / 50);
    if (begin + 2 * hi >= end) return 0;
    const size_t n = end - begin - hi;
    std::vector<double> r(hi + 2, 0);
    for (size_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double sum = 0;
        for (size_t i = begin; i < begin + n; ++i) sum += double(s[i]) * s[i + lag];
        r[lag] = sum;
    }
    size_t best = lo;
    for (size_t lag = lo; lag <= hi; ++lag)
        if (r[lag] > r[best]) best = lag;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    // The parabola's vertex: 2, 4, 3 shift by about +0.17; three collinear values would divide by
    // zero.
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return rate / (double(best) + shift);
}
