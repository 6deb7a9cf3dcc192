// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Standard MIDI Files byte by byte, well formed or not.

#include <cstdint>
#include <string>

namespace midi {

inline std::string be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
    return s;
}

inline std::string vlq(uint32_t v) {
    std::string s(1, char(v & 0x7f));
    while (v >>= 7) s.insert(s.begin(), char(0x80 | (v & 0x7f)));
    return s;
}

inline std::string chunk(const std::string& id, const std::string& body) {
    return id + be(uint32_t(body.size()), 4) + body;
}

inline std::string header(unsigned format, unsigned tracks, unsigned division = 96) {
    return chunk("MThd", be(format, 2) + be(tracks, 2) + be(division, 2));
}

inline std::string track(const std::string& events) { return chunk("MTrk", events); }

// Bytes as given: bytes({0x90, 60, 100}).
inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

// One event: its delta time in pulses, then its bytes.
inline std::string event(uint32_t delta, std::initializer_list<int> b) { return vlq(delta) + bytes(b); }

inline std::string meta(uint32_t delta, int type, const std::string& body) {
    return vlq(delta) + bytes({0xff, type}) + vlq(uint32_t(body.size())) + body;
}

inline std::string endOfTrack(uint32_t delta = 0) { return event(delta, {0xff, 0x2f, 0x00}); }

}  // namespace midi
