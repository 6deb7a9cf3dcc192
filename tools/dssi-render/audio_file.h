// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The audio file being written, through libsndfile (float WAV through
// FloatWav), on a descriptor of its own above the standard ones; closed on
// destruction, and removed then when it was never finished (a regular file
// this opened, left incomplete by an error).

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FloatWav;

// What the file name asks for: the container from its extension (Sun/NeXT
// audio for "-", standard output, which may be a pipe) and the samples.
struct AudioFormat {
    int format;               // SF_FORMAT_* container | subtype
    std::string name;         // for example "32-bit float WAV"
    unsigned bytesPerSample;  // 0 when compressed
    bool integer;             // integer samples, which clip at full scale
};

// Throws UserError for a name or a sample format ("16", "24", "float") it cannot write.
AudioFormat audioFormatFor(const std::string& path, const std::optional<std::string>& sampleFormat);

// Moves standard output, where "-" writes its audio, to a descriptor of its own,
// and points descriptor 1 at standard error, so that nothing a plug-in prints can
// reach the audio. Call it before the plug-in is loaded; AudioFile("-") calls it too.
void claimStandardOutput();

class AudioFile {
public:
    AudioFile(const std::string& path, const AudioFormat& format, unsigned channels, unsigned long rate);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Frames from one buffer per channel.
    void write(const std::vector<const float*>& channels, unsigned long frames);
    // Throws UserError when the file cannot be finished, and removes it then.
    void close();
    // Samples beyond full scale, clipped in an integer format.
    uint64_t clipped() const { return _clipped; }
    const std::string& name() const { return _name; }

private:
    void removeUnfinished();

    std::string _name;
    std::string _path;        // while unfinished: the file to remove
    bool _removable = false;  // a regular file, or none before

    bool _integer;
    SNDFILE* _file = nullptr;
    std::unique_ptr<FloatWav> _wav;
    std::vector<float> _interleaved;
    uint64_t _clipped = 0;
};
