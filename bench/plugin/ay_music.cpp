// SPDX-License-Identifier: GPL-2.0-or-later
#include "ay_music.h"

#include <cstring>

namespace {

constexpr uint16_t CODE = 0x8000;
constexpr uint16_t STACK = 0xF000;

void be16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
// The file's pointers are signed big-endian offsets from where the pointer sits.
void pointer(std::vector<uint8_t>& f, size_t at, size_t target) { be16(f, at, uint16_t(int(target) - int(at))); }

// OUT (C),A to the Spectrum 128's register-select port and then its data port, per register; RET.
std::vector<uint8_t> initCode(const AyRegisters& registers) {
    std::vector<uint8_t> code;
    for (const auto& [reg, value] : registers) {
        const uint8_t write[] = {0x01, 0xFD, 0xFF, 0x3E, reg,   0xED, 0x79,   // LD BC,FFFD; LD A,reg; OUT (C),A
                                 0x01, 0xFD, 0xBF, 0x3E, value, 0xED, 0x79};  // LD BC,BFFD; LD A,value; OUT (C),A
        code.insert(code.end(), std::begin(write), std::end(write));
    }
    code.push_back(0xC9);  // init returns; the interrupt routine is this same RET
    return code;
}

}  // namespace

std::vector<uint8_t> ayMusicFile(const AyRegisters& registers) {
    const std::vector<uint8_t> code = initCode(registers);
    // Header (20), one song entry (4), song data (14), points (6), one block and its terminator (8), a name.
    constexpr size_t SONGS = 0x14, DATA = 0x18, POINTS = 0x26, BLOCKS = 0x2C, NAME = 0x34, BODY = 0x36;
    std::vector<uint8_t> f(BODY + code.size());
    std::memcpy(f.data(), "ZXAYEMUL", 8);
    f[8] = 3;                // file version
    f[9] = 3;                // player version: 0xFB (EI) at 0x38
    pointer(f, 0x0C, NAME);  // author
    pointer(f, 0x0E, NAME);  // comment
    f[0x10] = 0;             // one song
    f[0x11] = 0;             // the first
    pointer(f, 0x12, SONGS);
    pointer(f, SONGS, NAME);
    pointer(f, SONGS + 2, DATA);
    f[DATA + 0] = 0, f[DATA + 1] = 1, f[DATA + 2] = 2, f[DATA + 3] = 3;  // channel order
    be16(f, DATA + 4, 0);                                                // length unknown: plays on
    be16(f, DATA + 6, 0);                                                // no fade
    pointer(f, DATA + 10, POINTS);
    pointer(f, DATA + 12, BLOCKS);
    be16(f, POINTS, STACK);
    be16(f, POINTS + 2, CODE);
    be16(f, POINTS + 4, uint16_t(CODE + code.size() - 1));
    be16(f, BLOCKS, CODE);
    be16(f, BLOCKS + 2, uint16_t(code.size()));
    pointer(f, BLOCKS + 4, BODY);
    be16(f, BLOCKS + 6, 0);  // end of blocks
    std::memcpy(f.data() + BODY, code.data(), code.size());
    return f;
}

GmePlayer::GmePlayer(const std::vector<uint8_t>& file, int rate, int frames) : _out(size_t(frames) * 2) {
    if (const gme_err_t e = gme_open_data(file.data(), long(file.size()), &_emu, rate)) {
        _error = e;
        return;
    }
    // Left on, the limit ends the track (or fades it) however long the run.
    gme_set_autoload_playback_limit(_emu, 0);
    // A held tone is no end of the track, however still it sounds.
    gme_ignore_silence(_emu, 1);
    if (const gme_err_t e = gme_start_track(_emu, 0)) _error = e;
}

void GmePlayer::restart() {
    _played = _out.size();
    if (const gme_err_t e = gme_start_track(_emu, 0)) _error = e;
}

GmePlayer::~GmePlayer() {
    if (_emu) gme_delete(_emu);
}
