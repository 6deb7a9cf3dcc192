// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A ZX Spectrum AY music file made in memory, whose player code sets the AY's
// registers once and then idles, and Game_Music_Emu playing it through its
// public API: the same chip, the same held sound, from another emulator.

#include <gme/gme.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The clock of the AY in the ZX Spectrum 128, the machine AY files are for.
constexpr double ZX_AY_CLOCK = 1773400;

// Register number and value, written in this order by the file's init code.
using AyRegisters = std::vector<std::pair<uint8_t, uint8_t>>;

std::vector<uint8_t> ayMusicFile(const AyRegisters& registers);

class GmePlayer {
public:
    // Plays blocks of frames stereo frames each, for as long as it is asked: no track length, no fade.
    GmePlayer(const std::vector<uint8_t>& file, int rate, int frames);
    ~GmePlayer();
    GmePlayer(const GmePlayer&) = delete;
    GmePlayer& operator=(const GmePlayer&) = delete;
    // Empty while it plays; else what went wrong.
    const std::string& error() const { return _error; }
    // One block into the player's buffer: gme_play, and now and then the track started again.
    void play() {
        if ((_played += _out.size()) > RESTART_SAMPLES) restart();
        if (const gme_err_t e = gme_play(_emu, int(_out.size()), _out.data())) _error = e;
    }
    // The left channel's frame of the last block, in full scales.
    double left(size_t frame) const { return _out[2 * frame] / 32768.0; }
    bool ended() const { return gme_track_ended(_emu); }

private:
    // Past 2^30 samples of a track (3.4 hours of stereo at 44.1 kHz) Game_Music_Emu
    // 0.6.3's gme_play loops on without end, as a fast run reaches in seconds:
    // it starts the track again (about a microsecond) every hour of audio at 96 kHz.
    static constexpr size_t RESTART_SAMPLES = 3600 * 96000 * 2;
    void restart();

    Music_Emu* _emu = nullptr;
    size_t _played = 0;
    std::string _error;
    std::vector<short> _out;
};
