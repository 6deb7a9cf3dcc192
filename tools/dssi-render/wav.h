#pragma once
// A 32-bit float WAV file being written; closed on destruction. dssi-render itself
// writes through AudioFile (audio_file.h); this plain writer serves tobrelund-trace.

#include <sndfile.h>

#include <string>
#include <vector>

class WavWriter {
public:
    WavWriter(const std::string& path, unsigned channels, unsigned long rate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Frames from one buffer per channel.
    void write(const std::vector<const float*>& channels, unsigned long frames);
    void close();

private:
    std::string _path;
    SNDFILE* _file;
    std::vector<float> _interleaved;
};
