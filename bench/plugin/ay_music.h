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
    GmePlayer(const std::vector<uint8_t>& file, int rate);
    ~GmePlayer();
    GmePlayer(const GmePlayer&) = delete;
    GmePlayer& operator=(const GmePlayer&) = delete;
    // Empty once it plays; else what went wrong.
    const std::string& error() const { return _error; }
    // frames stereo frames into the player's buffer.
    void play(int frames);
    double blockEnergy() const;  // in full scales squared, both channels

private:
    Music_Emu* _emu = nullptr;
    std::string _error;
    std::vector<short> _out;
};
