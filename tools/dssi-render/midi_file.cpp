// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "error.h"

namespace {

// Reads a whole Standard MIDI File into memory and turns it into one list of channel messages and
// tempo changes in pulse order. checkMidiFile loads the bytes and hands them to a Reader; its
// check walks the header and the chunks and calls readTrack for the announced tracks, which append
// to one shared result that is sorted at the end. A fault in the file throws UserError, so the
// caller gets a complete result or none. TempoMap works apart from this: it holds the last tempo
// change and reckons seconds from there, so changes and queries must come in pulse order.
constexpr size_t MAX_FILE_SIZE = 64u << 20;  // far beyond any real song
// Beyond any real song too, and within what a frame count holds at any tempo and rate.
constexpr uint64_t MAX_PULSES = uint64_t(std::numeric_limits<int>::max());
// Far more than any real song plays, and what keeps the memory of the render's
// copies of them (about 160 bytes an event) near 300 MB at most.
constexpr size_t MAX_EVENTS = 2000000;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Callers pass single bytes, so the text is four characters, such as 0x90; snprintf would cut a
// longer one to fit.
std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of int. The
// caller must know that four bytes are there.
uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
unsigned be16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

class Reader {
public:
    Reader(const std::string& path, std::vector<unsigned char> bytes) : _path(path), _data(std::move(bytes)) {}

    // The order of the tests matters: the size is known to be at least 14 before the fields up to
    // byte 13 are read, and a header length is held against the file before it is used to step
    // forward.
    CheckedMidiFile check() {
        const size_t size = _data.size();
        if (size == 0) fail("the file is empty");
        if (size < 4 || std::memcmp(_data.data(), "MThd", 4) != 0) fail("not a readable Standard MIDI File");
        if (size < 14) fail("cut short: the file ends inside its header");
        const uint32_t headerLength = be32(&_data[4]);
        if (headerLength < 6) fail("broken: its header is " + std::to_string(headerLength) + " bytes long, not 6");
        if (headerLength > size - 8)
            fail("cut short: its header claims " + std::to_string(headerLength) + " bytes, the file holds " +
                 std::to_string(size - 8));
        const unsigned format = be16(&_data[8]), tracks = be16(&_data[10]), division = be16(&_data[12]);
        if (format == 2) fail("it is of format 2 (independent sequences), which dssi-render cannot play");
        if (format > 2) fail("broken: its header gives format " + std::to_string(format) + ", not 0, 1 or 2");
        if (tracks == 0) fail("broken: its header announces no tracks");
        if (division & 0x8000) fail("it counts time in SMPTE frames, which dssi-render cannot read");
        if (division == 0) fail("broken: its header gives 0 pulses per quarter note");

        CheckedMidiFile result;
        // From 1 to 32767 after the tests above, so a TempoMap built with it does not divide by
        // zero.
        result.ppqn = division;

        // Steps by the claimed length, not by a fixed 6: a header of 10 bytes puts the first chunk
        // at byte 18.
        size_t at = 8 + size_t(headerLength);
        unsigned found = 0;
        // Only MTrk chunks raise found; others are stepped over. At the top of the loop at is
        // never beyond size, so size - at cannot wrap.
        while (found < tracks) {
            if (at >= size)
                fail("cut short: the file ends after " + std::to_string(found) + " of the " + std::to_string(tracks) +
                     (tracks == 1 ? " track" : " tracks") + " its header announces");
            if (size - at < 8) fail("cut short: the file ends inside the chunk header at byte " + std::to_string(at));
            const unsigned char* id = &_data[at];
            // Printable ASCII passes, digits and spaces too, so that a chunk of an unknown kind is
            // skipped rather than refused.
            for (int i = 0; i < 4; ++i)
                if (id[i] < 0x20 || id[i] > 0x7e)
                    fail("broken at byte " + std::to_string(at) + ": a chunk should start there, " +
                         "but its name is not four letters");
            const bool track = std::memcmp(id, "MTrk", 4) == 0;
            const uint32_t length = be32(id + 4);
            const std::string what =
                track ? "track " + std::to_string(found + 1) : "the chunk at byte " + std::to_string(at);
            // Compared by subtraction, as at + 8 + length could wrap where size_t has 32 bits and
            // the claim is near 4 GiB.
            if (length > size - at - 8)
                fail("cut short: " + what + " claims " + std::to_string(length) + " bytes, the file holds only " +
                     std::to_string(size - at - 8) + " more");
            if (track) {
                ++found;
                readTrack(found, at + 8, at + 8 + length, result);
            }
            // The next chunk is found from the claimed length, not from where readTrack stopped,
            // so bytes behind an end of track event do no harm to the walk.
            at += 8 + size_t(length);
        }
        // What follows the announced tracks is ignored; well-formed tracks there are reported.
        while (size - at >= 8 && std::memcmp(&_data[at], "MTrk", 4) == 0 && be32(&_data[at + 4]) <= size - at - 8) {
            ++result.extraTracks;
            at += 8 + size_t(be32(&_data[at + 4]));
        }
        // Each track is in order already: a stable sort puts the tracks side by side.
        std::stable_sort(result.events.begin(), result.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.pulse < b.pulse; });
        return result;
    }

private:
    // Must not return: the code after a failed test goes on as if the test had passed.
    [[noreturn]] void fail(const std::string& why) const {
        throw UserError("cannot read the MIDI file " + _path + ": " + why);
    }
    [[noreturn]] void broken(unsigned track, size_t at, const std::string& why) const {
        fail("broken at byte " + std::to_string(at) + " (track " + std::to_string(track) + "): " + why);
    }

    // Reads a variable-length quantity, seven bits a byte, high bits first, the top bit set while
    // more follow: 0x83 0x60 gives 3 * 128 + 96 = 480. It leaves at just behind the last byte and
    // never beyond end. Four bytes hold 28 bits, so v cannot overflow.
    uint32_t vlq(unsigned track, size_t& at, size_t end, const char* what) const {
        const size_t start = at;
        uint32_t v = 0;
        for (int n = 0;; ++n) {
            if (at >= end) broken(track, start, std::string(what) + " runs past the end of the track");
            if (n == 4) broken(track, start, std::string(what) + " is longer than four bytes");
            const unsigned char b = _data[at++];
            v = v << 7 | (b & 0x7f);
            if (!(b & 0x80)) return v;
        }
    }

    // The caller has checked that end lies within the file. Pulses start from 0 in each track, as
    // the tracks run side by side. Running out of bytes between two events also ends a track, so
    // an end of track event is not required.
    void readTrack(unsigned track, size_t at, size_t end, CheckedMidiFile& result) const {
        uint64_t pulses = 0;
        // Running status carries over meta and system exclusive events, as files written
        // by many sequencers expect.
        unsigned running = 0;
        // The count is shared by the tracks, since they fill one list. Events are added one at a
        // time, so testing for equality is enough.
        auto keep = [&](unsigned char status, unsigned char d1, unsigned char d2, uint32_t tempo) {
            if (result.events.size() == MAX_EVENTS)
                fail("it holds more than " + std::to_string(MAX_EVENTS) +
                     " channel messages and tempo changes, more than dssi-render plays");
            result.events.push_back({pulses, {status, d1, d2}, tempo});
        };
        while (at < end) {
            const size_t deltaAt = at;
            const uint32_t delta = vlq(track, at, end, "a delta time");
            pulses += delta;
            if (pulses > MAX_PULSES)
                broken(track, deltaAt,
                       "its events lie more than " + std::to_string(MAX_PULSES) + " pulses in, too far to play");
            if (at >= end) broken(track, at, "the track ends between a delta time and its event");
            const size_t eventAt = at;
            unsigned status = _data[at];
            // Without the top bit the byte is left unread, as it is the first data byte of a
            // message that reuses the last status: after 90 3C 40, the bytes 00 3E 40 are a delta
            // time of 0 and another 0x90 message.
            if (status & 0x80) {
                ++at;
            } else if (running) {
                status = running;
            } else {
                broken(track, eventAt, "a data byte (" + hex(status) + ") where an event with its status should start");
            }
            // Data bytes were replaced or refused above, so this is 0x80 to 0xEF. Only these
            // statuses are stored in running.
            if (status < 0xf0) {
                running = status;
                const size_t count = (status & 0xe0) == 0xc0 ? 1 : 2;  // program change, channel pressure: one
                if (end - at < count) broken(track, eventAt, "a channel message runs past the end of the track");
                for (size_t i = 0; i < count; ++i)
                    if (_data[at + i] & 0x80)
                        broken(track, at + i, "a status byte (" + hex(_data[at + i]) + ") inside a channel message");
                const unsigned char d1 = _data[at], d2 = count == 2 ? _data[at + 1] : 0;
                at += count;
                keep((unsigned char)status, d1, d2, 0);
            } else if (status == 0xf0 || status == 0xf7) {
                const uint32_t length = vlq(track, at, end, "the length of a system exclusive message");
                if (length > end - at)
                    broken(track, eventAt, "a system exclusive message runs past the end of the track");
                at += length;
                ++result.sysex;
            } else if (status == 0xff) {
                if (at >= end) broken(track, eventAt, "a meta event runs past the end of the track");
                const unsigned type = _data[at++];
                const uint32_t length = vlq(track, at, end, "the length of a meta event");
                if (length > end - at) broken(track, eventAt, "a meta event runs past the end of the track");
                const unsigned char* body = &_data[at];
                // Moving on before the type is looked at skips the meta events that are not
                // handled below; body still points at the content.
                at += length;
                if (type == 0x2f) break;  // end of track: anything after it is not played
                if (type == 0x51) {
                    if (length != 3)
                        broken(track, eventAt, "a tempo change of " + std::to_string(length) + " bytes, not 3");
                    // Three bytes, high first: 07 A1 20 is 500000 microseconds. The mark 0xFF
                    // cannot be taken for a channel message, whose status is below 0xF0.
                    keep(0xff, 0, 0, uint32_t(body[0]) << 16 | uint32_t(body[1]) << 8 | body[2]);
                }
            } else {
                broken(track, eventAt, "status byte " + hex(status) + " has no place in a Standard MIDI File");
            }
        }
    }

    std::string _path;
    std::vector<unsigned char> _data;
};

}  // namespace

// The seconds must be worked out first, while the old tempo and its start still stand. At 480
// pulses a quarter note, a change at pulse 960 from 500000 to 250000 stores 1.0 s, and pulse 1440
// then lies at 1.25 s.
void TempoMap::change(uint64_t pulse, uint32_t tempo) {
    _seconds = seconds(pulse);
    _pulse = pulse;
    _tempo = tempo;
}

// The difference is unsigned: a pulse before the last change would wrap to a huge number instead
// of going negative.
double TempoMap::seconds(uint64_t pulse) const {
    return _seconds + double(pulse - _pulse) * (double(_tempo) / (double(_ppqn) * 1000000.0));
}

CheckedMidiFile checkMidiFile(const std::string& path) {
    const auto fail = [&](const std::string& why) {
        throw UserError("cannot read the MIDI file " + path + ": " + why);
    };
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) fail(std::strerror(errno));
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Tested after each block, so an endless input is given up at most one buffer beyond the
        // limit.
        if (bytes.size() > MAX_FILE_SIZE)
            fail("it is larger than " + std::to_string(MAX_FILE_SIZE >> 20) +
                 " MB, too large for a Standard MIDI File");
        if (n < sizeof buffer) break;
    }
    // A short count ends the loop both at the end of the file and on a failed read; ferror tells
    // them apart. EIO keeps the message from reporting success when errno was left at 0.
    if (std::ferror(file.get())) fail(std::strerror(errno ? errno : EIO));
    return Reader(path, std::move(bytes)).check();
}
