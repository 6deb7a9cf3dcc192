// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav_base64.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Packs float samples into a WAV file held in a string, and turns bytes into base64 text. put()
// writes numbers lowest byte first, as the format wants, for header fields and samples alike. The
// sizes are worked out beforehand, at two bytes a sample.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i) & 0xff);
}

}  // namespace

std::string wav16(const std::vector<float>& samples, unsigned long rate) {
    const auto data = std::uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    // Counts what follows this field: 100 samples are 200 bytes of data, so 236 here and 244 for
    // the file.
    put(out, 36 + data, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);  // PCM
    put(out, 1, 2);  // mono
    put(out, std::uint32_t(rate), 4);
    put(out, std::uint32_t(rate * 2), 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, data, 4);
    out.reserve(out.size() + data);
    for (float s : samples) {
        // NaN and infinities become silence; 1.0 ends as 32767 and -1.0 as -32767.
        const float clamped = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        put(out, std::uint32_t(std::uint16_t(std::int16_t(std::lround(clamped * 32767)))), 2);
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t((unsigned char)bytes[i]) << 16 |
                                std::uint32_t((unsigned char)bytes[i + 1]) << 8 | (unsigned char)bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += DIGITS[v >> k & 63];
    }
    // One or two bytes are left over: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t((unsigned char)bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t((unsigned char)bytes[i + 1]) << 8;
        out += DIGITS[v >> 18 & 63];
        out += DIGITS[v >> 12 & 63];
        out += i + 1 < bytes.size() ? DIGITS[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}
