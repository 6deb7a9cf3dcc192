#include "wav.h"

#include <cerrno>
#include <cstring>

#include "error.h"

WavWriter::WavWriter(const std::string& path, unsigned channels, unsigned long rate) : _path(path) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    errno = 0;
    _file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!_file) throw UserError("cannot write " + path + ": " + (errno ? std::strerror(errno) : sf_strerror(nullptr)));
}

WavWriter::~WavWriter() {
    if (_file) sf_close(_file);
}

void WavWriter::write(const std::vector<const float*>& channels, unsigned long frames) {
    _interleaved.resize(frames * channels.size());
    for (unsigned long f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c) _interleaved[f * channels.size() + c] = channels[c][f];
    if (sf_writef_float(_file, _interleaved.data(), sf_count_t(frames)) != sf_count_t(frames))
        throw UserError("cannot write " + _path + ": " + sf_strerror(_file));
}

void WavWriter::close() {
    const int rc = sf_close(_file);
    _file = nullptr;
    if (rc) throw UserError("cannot write " + _path + ": " + sf_error_number(rc));
}
