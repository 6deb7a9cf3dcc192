// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The render's audio as the page gets it, decoded: base64, then the WAV file through libsndfile.

#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/temp_dir.h"

inline std::string fromBase64(const std::string& text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        bits = bits << 6 | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char(bits >> count & 0xff);
        }
    }
    return out;
}

inline Audio decodeWav(const std::string& base64) {
    const TempDir dir("tobrelund-wav");
    return readWav(dir.write("audio.wav", fromBase64(base64)));
}
