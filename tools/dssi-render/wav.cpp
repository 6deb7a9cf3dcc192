// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav.h"

#include "error.h"

namespace {

// Refuses "-" as a name before any audio file is opened, because fileName runs while the arguments
// for _file are still being evaluated.
const std::string& fileName(const std::string& path) {
    if (path == "-") throw UserError("cannot write a WAV file to standard output: give a file name");
    return path;
}

}  // namespace

WavWriter::WavWriter(const std::string& path, unsigned channels, unsigned long rate)
    : _file(fileName(path), AudioFormat{SF_FORMAT_WAV | SF_FORMAT_FLOAT, "32-bit float WAV", 4, false}, channels,
            rate) {}
