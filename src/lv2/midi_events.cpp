// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/midi_events.h"

// Masks the channel off the status byte, checks the data bytes that kind of message needs, and
// only then writes out, so out is untouched whenever the result is false.
bool translateMidi(const std::uint8_t* message, std::size_t size, Frames::cursor frame, Event& out) {
    if (size < 1) return false;
    const std::uint8_t status = message[0] & 0xf0;
    // Data bytes have the top bit clear; a message with one set is malformed.
    auto data = [&](std::size_t i) { return i < size && message[i] < 0x80 ? int(message[i]) : -1; };
    // -1 marks a byte that is absent or malformed; each case tests just the ones it uses, so a
    // two-byte message passes with b at -1.
    const int a = data(1), b = data(2);
    switch (status) {
        case 0x80:
            if (a < 0 || b < 0) return false;
            out = {frame, Event::NOTE_OFF, a, 0};
            return true;
        case 0x90:
            if (a < 0 || b < 0) return false;
            out = b ? Event{frame, Event::NOTE_ON, a, b} : Event{frame, Event::NOTE_OFF, a, 0};
            return true;
        case 0xa0:
            if (a < 0 || b < 0) return false;
            out = {frame, Event::KEY_PRESSURE, a, b};
            return true;
        case 0xb0:
            if (a < 0 || b < 0) return false;
            out = {frame, Event::CONTROLLER, a, b};
            return true;
        case 0xc0:
            if (a < 0) return false;
            out = {frame, Event::PROGRAM_CHANGE, a, Event::CHANNEL_BANK};
            return true;
        case 0xd0:
            if (a < 0) return false;
            out = {frame, Event::CHANNEL_PRESSURE, 0, a};
            return true;
        case 0xe0:
            if (a < 0 || b < 0) return false;
            // Two 7-bit halves, the low one first, centred on zero: data bytes 0 and 64 give 64 <<
            // 7 = 8192, so 0; the range is -8192 to 8191.
            out = {frame, Event::PITCH_BEND, 0, (b << 7 | a) - 8192};
            return true;
        default:
            return false;
    }
}
