#pragma once
// The audio file being written, through libsndfile; closed on destruction.

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the file name asks for: the container from its extension (Sun/NeXT
// audio for "-", standard output, which may be a pipe) and the samples.
struct AudioFormat {
    int format;        // SF_FORMAT_* container | subtype
    std::string name;  // for example "32-bit float WAV"
    unsigned bytesPerSample;  // 0 when compressed
    bool integer;      // integer samples, which clip at full scale
};

// Throws UserError for a name or a sample format ("16", "24", "float") it cannot write.
AudioFormat audioFormatFor(const std::string& path, const std::optional<std::string>& sampleFormat);

class AudioFile {
public:
    AudioFile(const std::string& path, const AudioFormat& format, unsigned channels, unsigned long rate);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Frames from one buffer per channel.
    void write(const std::vector<const float*>& channels, unsigned long frames);
    void close();
    // Samples beyond full scale, clipped in an integer format.
    uint64_t clipped() const { return _clipped; }
    const std::string& name() const { return _name; }

private:
    std::string _name;
    bool _integer;
    SNDFILE* _file;
    std::vector<float> _interleaved;
    uint64_t _clipped = 0;
};
