// SPDX-License-Identifier: GPL-2.0-or-later
#include "float_wav.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace {

// Writes the header, then the samples as raw bytes, and at close the header once more over the
// first. Both headers come from one function and have the same length, so the second covers the
// first exactly. Every byte goes through writeAll, and fail turns an errno into the UserError that
// callers see.
static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");
static_assert(sizeof(float) == 4);

constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr size_t HEADER_BYTES = 12 + 8 + 18 + 8 + 4 + 8;  // RIFF, fmt (with its extension size), fact, data

void put16(std::string& out, uint32_t v) {
    out += char(v & 0xff);
    out += char(v >> 8 & 0xff);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

}  // namespace

FloatWav::FloatWav(int fd, std::string name, unsigned channels, unsigned long rate)
    : _fd(fd), _name(std::move(name)), _channels(channels), _rate(rate), _seekable(lseek(fd, 0, SEEK_CUR) >= 0) {
    // Through a pipe the sizes cannot be put right at the end: they claim all there is room for.
    const std::string h = header(_seekable ? 0 : (0xffffffffull - HEADER_BYTES) / (4ull * channels));
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    try {
        writeAll(h.data(), h.size());
    } catch (...) {
        ::close(_fd);
        throw;
    }
}

FloatWav::~FloatWav() {
    if (_fd >= 0) ::close(_fd);
}

std::string FloatWav::header(uint64_t frames) const {
    const uint32_t data = uint32_t(frames * _channels * 4);
    std::string h;
    h.reserve(HEADER_BYTES);
    h += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 100 stereo frames are 800 bytes of data,
    // which makes 50 + 800 = 850.
    put32(h, uint32_t(HEADER_BYTES - 8 + data));
    h += "WAVEfmt ";
    put32(h, 18);
    put16(h, WAVE_FORMAT_IEEE_FLOAT);
    put16(h, _channels);
    put32(h, uint32_t(_rate));
    put32(h, uint32_t(_rate * _channels * 4));
    put16(h, _channels * 4);
    put16(h, 32);
    put16(h, 0);  // the extension, empty: every format but integer PCM has one
    h += "fact";
    put32(h, 4);
    // Frames, not samples: a stereo frame counts once.
    put32(h, uint32_t(frames));
    h += "data";
    put32(h, data);
    return h;
}

void FloatWav::write(const float* samples, unsigned long frames) {
    writeAll(reinterpret_cast<const char*>(samples), size_t(frames) * _channels * 4);
    _frames += frames;
}

void FloatWav::close() {
    const std::string h = header(_frames);
    if (_seekable && lseek(_fd, 0, SEEK_SET) == 0) writeAll(h.data(), h.size());
    const int fd = _fd;
    // Given up before the close, so that the destructor cannot close the number again when fail
    // throws.
    _fd = -1;
    // On Linux an interrupted close has already released the descriptor, so it is neither retried
    // nor an error.
    if (::close(fd) && errno != EINTR) fail(errno);
}

void FloatWav::writeAll(const char* data, size_t n) {
    while (n) {
        const ssize_t done = ::write(_fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        // A write of nothing sets no errno, so it is reported as a full disk.
        if (done <= 0) fail(done < 0 ? errno : ENOSPC);
        data += done;
        n -= size_t(done);
    }
}

void FloatWav::fail(int error) const {
    if (error == EPIPE) throw UserError("cannot write " + _name + ": the pipe was closed before the render ended");
    throw UserError("cannot write " + _name + ": " + std::strerror(error));
}
