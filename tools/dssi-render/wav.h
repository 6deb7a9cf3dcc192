// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A 32-bit float WAV file being written, closed on destruction: what
// tobrelund-trace writes, through the writer dssi-render uses for a .wav name.

#include <string>
#include <vector>

#include "audio_file.h"

class WavWriter {
public:
    WavWriter(const std::string& path, unsigned channels, unsigned long rate);

    // Frames from one buffer per channel.
    void write(const std::vector<const float*>& channels, unsigned long frames) { _file.write(channels, frames); }
    void close() { _file.close(); }

private:
    AudioFile _file;
};
