// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A 32-bit float WAV file written on a descriptor it owns: the header readers
// expect for float samples (format chunk with its empty extension, and a fact
// chunk), which libsndfile's plain WAV leaves out; sox warns of such a file
// and, for the extensible form, of that one too. Sizes are written at close;
// on a descriptor that cannot seek (a pipe) they claim the most a WAV holds.

#include <cstdint>
#include <string>

class FloatWav {
public:
    // Takes fd, writes the header; throws UserError naming `name` when it cannot.
    FloatWav(int fd, std::string name, unsigned channels, unsigned long rate);
    ~FloatWav();
    FloatWav(const FloatWav&) = delete;
    FloatWav& operator=(const FloatWav&) = delete;

    // Interleaved frames; throws UserError when they cannot all be written.
    void write(const float* samples, unsigned long frames);
    // Writes the sizes and closes the descriptor; throws UserError when either fails.
    void close();

private:
    std::string header(uint64_t frames) const;
    void writeAll(const char* data, size_t n);
    [[noreturn]] void fail(int error) const;

    int _fd;
    std::string _name;
    unsigned _channels;
    unsigned long _rate;
    bool _seekable;
    uint64_t _frames = 0;
};
