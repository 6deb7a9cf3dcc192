/*
 * Fixes the format to 32-bit float WAV and leaves writing to AudioFile.
 */
#include "wav.h"

WavWriter::WavWriter(const std::string& path, unsigned channels, unsigned long rate)
    : _file(path, AudioFormat{SF_FORMAT_WAV | SF_FORMAT_FLOAT, "32-bit float WAV", 4, false}, channels, rate) {}
