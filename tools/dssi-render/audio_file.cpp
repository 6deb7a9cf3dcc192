// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "error.h"
#include "float_wav.h"

namespace {

// Picks the container and sample type for an output name and writes float frames to it, through
// libsndfile or, for 32-bit float WAV, through FloatWav. audioFormatFor only reads the table and
// opens nothing; the AudioFile constructor then opens a descriptor and hands it to exactly one of
// _file and _wav, and write and close branch on which one is set. _path is what marks a named file
// as unfinished: it is set once the file is open, and close clears it after success, so that the
// destructor removes just what was left incomplete.
struct Container {
    const char* extensions[3];
    int format;
    const char* name;
    const char* defaultSamples;  // null: the container has no sample format to choose
    bool hasFloat;
};

// Extensions stand in lower case, as the lookup lowers the name's; the unused slots are null and
// skipped there.
const Container CONTAINERS[] = {
    {{"wav"}, SF_FORMAT_WAV, "WAV", "float", true},
    {{"flac"}, SF_FORMAT_FLAC, "FLAC", "24", false},
    {{"ogg", "oga"}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", nullptr, false},
    {{"aiff", "aif"}, SF_FORMAT_AIFF, "AIFF", "float", true},
    {{"au", "snd"}, SF_FORMAT_AU, "Sun/NeXT audio", "float", true},
};
// Bound by position: a row put in before Sun/NeXT audio would make this name another container.
const Container& AU = CONTAINERS[4];

std::string lower(std::string s) {
    // tolower takes an unsigned char value or EOF, so a negative char, as in UTF-8 names, is cast
    // first.
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

}  // namespace

AudioFormat audioFormatFor(const std::string& path, const std::optional<std::string>& sampleFormat) {
    const Container* container = nullptr;
    if (path == "-") {
        container = &AU;
    } else {
        const auto slash = path.rfind('/'), dot = path.rfind('.');
        // A dot before the last slash belongs to a folder: "out.d/take" has no extension, while
        // "out.d/Take.WAV" gives "wav".
        const std::string extension =
            dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(path.substr(dot + 1));
        for (const auto& c : CONTAINERS)
            for (const char* e : c.extensions)
                if (e && extension == e) container = &c;
        if (!container)
            throw UserError("cannot tell the format of " + path +
                            " from its name: end it in .wav, .flac, .ogg, .aiff or .au, or give - for standard output");
    }
    if (!container->defaultSamples) {
        if (sampleFormat)
            throw UserError(std::string(container->name) + " has no sample format to choose: leave out -f");
        return {container->format, container->name, 0, false};
    }
    const std::string samples = sampleFormat.value_or(container->defaultSamples);
    if (samples == "float" && !container->hasFloat)
        throw UserError(std::string(container->name) + " holds whole-number samples only: use -f 16 or -f 24");
    if (samples == "16")
        return {container->format | SF_FORMAT_PCM_16, std::string("16-bit ") + container->name, 2, true};
    if (samples == "24")
        return {container->format | SF_FORMAT_PCM_24, std::string("24-bit ") + container->name, 3, true};
    return {container->format | SF_FORMAT_FLOAT, std::string("32-bit float ") + container->name, 4, false};
}

namespace {

// A descriptor of the file's own above 2: a plug-in that closed a standard
// descriptor must not see its log lines written into the audio.
int highDescriptor(int fd) {
    // A failed open passes through with its errno untouched, for the caller's message.
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Closing the low descriptor may change errno, which the caller reports when the copy failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return high;
}

int standardOutput = -1;  // claimStandardOutput's copy

}  // namespace

void claimStandardOutput() {
    // By a second call descriptor 1 is standard error, and copying it again would lose the real
    // output.
    if (standardOutput >= 0) return;
    standardOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // If the copy failed, descriptor 1 stays as it is and the constructor writes to that.
    if (standardOutput >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
}

AudioFile::AudioFile(const std::string& path, const AudioFormat& format, unsigned channels, unsigned long rate)
    : _name(path == "-" ? "standard output" : path), _integer(format.integer) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = format.format;
    if (!sf_format_check(&info))
        throw UserError("cannot write " + _name + ": libsndfile cannot write " + format.name + " with " +
                        std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    errno = 0;
    int fd = -1;
    if (path == "-") {
        claimStandardOutput();
        // A copy of the copy, so that closing this AudioFile leaves standardOutput open.
        fd = fcntl(standardOutput >= 0 ? standardOutput : STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    } else {
        // Only a file this opening made, or emptied, is removed should it stay unfinished.
        std::error_code ec;
        // Asked before the open, since O_CREAT makes the path exist. An existing device such as
        // /dev/null is not a regular file, so it is never removed.
        _removable = !std::filesystem::exists(path, ec) || std::filesystem::is_regular_file(path, ec);
        fd = highDescriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd >= 0) _path = path;
    }
    if (fd < 0) throw UserError("cannot write " + _name + ": " + std::strerror(errno));
    if (format.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) {
        try {
            _wav = std::make_unique<FloatWav>(fd, _name, channels, rate);
        } catch (...) {
            // No destructor runs when a constructor throws, so the file is removed here.
            removeUnfinished();
            throw;
        }
        return;
    }
    // SF_TRUE hands the descriptor over: sf_close closes it too.
    _file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!_file) {
        // Taken before the close and the removal, either of which may change errno.
        const int saved = errno;
        ::close(fd);
        removeUnfinished();
        throw UserError("cannot write " + _name + ": " + (saved ? std::strerror(saved) : sf_strerror(nullptr)));
    }
    // Whole-number samples clip at full scale rather than wrap round.
    if (_integer) sf_command(_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFile::~AudioFile() {
    // After close() _file is null and _path empty, so nothing is left to do here.
    if (_file) sf_close(_file);
    removeUnfinished();
}

void AudioFile::removeUnfinished() {
    if (_path.empty() || !_removable) return;
    std::error_code ec;
    std::filesystem::remove(_path, ec);
    _path.clear();
}

void AudioFile::write(const std::vector<const float*>& channels, unsigned long frames) {
    // The buffer is kept between calls, so blocks of equal size allocate once. With two channels,
    // frame 3 of the second lands at 3 * 2 + 1 = 7.
    _interleaved.resize(frames * channels.size());
    for (unsigned long f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c) _interleaved[f * channels.size() + c] = channels[c][f];
    // The negated test counts a NaN as well, which fails every comparison; exactly 1.0 or -1.0 is
    // not counted.
    if (_integer)
        _clipped += uint64_t(
            std::count_if(_interleaved.begin(), _interleaved.end(), [](float s) { return !(std::fabs(s) <= 1.0f); }));
    if (_wav) {
        _wav->write(_interleaved.data(), frames);
        return;
    }
    errno = 0;
    if (sf_writef_float(_file, _interleaved.data(), sf_count_t(frames)) != sf_count_t(frames)) {
        if (errno == EPIPE) throw UserError("cannot write " + _name + ": the pipe was closed before the render ended");
        throw UserError("cannot write " + _name + ": " + (errno ? std::strerror(errno) : sf_strerror(_file)));
    }
}

void AudioFile::close() {
    if (_wav) {
        // Moved out of the member, so that the FloatWav is destroyed on leaving this block, by an
        // exception too.
        const auto wav = std::move(_wav);
        try {
            wav->close();
        } catch (...) {
            removeUnfinished();
            throw;
        }
        _path.clear();
        return;
    }
    // libsndfile writes the header's sizes here; a file it cannot finish is removed.
    const int rc = sf_close(_file);
    // The handle is gone even when rc reports an error, so the destructor must not close it again.
    _file = nullptr;
    if (rc) {
        removeUnfinished();
        throw UserError("cannot write " + _name + ": " + sf_error_number(rc));
    }
    _path.clear();  // finished: it stays
}
