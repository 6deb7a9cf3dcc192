// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/log.h"

#include <cstring>

// Reduces a path or plain name to a base name in an array the logger owns and frees:
// "src/a.b/log.cpp" becomes "log", while "python" stays as it is.
Log::Log(const char* file) : _name(createName(file)) {}

Log::~Log() {
    delete[] _name;
    _name = nullptr;
}

char* Log::createName(std::string file) {
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    const auto dot = file.rfind('.');
    if (dot != std::string::npos) file.erase(dot);
    char* name = new char[file.size() + 1];
    std::memcpy(name, file.c_str(), file.size() + 1);
    return name;
}
