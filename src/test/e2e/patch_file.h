// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A library patch as its file names it: the header comment lines and the program
// attributes the library's conventions ask for, read from the source, not by Python.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

struct PatchFile {
    std::string stem;         // the file name without .py
    std::string description;  // the first line, without its "# "
    std::string controls;     // the second line, when it is a "# Controls:" line
    int index = -1;
    std::string name, family;
    double rate = 50;  // program.rate, when it sets a plain number
};
// Test listings name the patch, not its bytes.
inline void PrintTo(const PatchFile& patch, std::ostream* os) { *os << patch.stem << ".py"; }

inline PatchFile readPatchFile(const std::filesystem::path& path) {
    PatchFile patch;
    patch.stem = path.stem();
    std::ifstream in(path);
    std::string line;
    const std::regex index(R"(^program\.index\s*=\s*(\d+)\s*(#.*)?$)");
    const std::regex text(R"(^program\.(name|family)\s*=\s*(['"])(.*)\2\s*(#.*)?$)");
    const std::regex rate(R"(^program\.rate\s*=\s*([0-9.]+)\s*(#.*)?$)");
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (number == 1 && line.rfind("# ", 0) == 0) patch.description = line.substr(2);
        if (number == 2 && line.rfind("# Controls: ", 0) == 0) patch.controls = line.substr(12);
        if (std::regex_match(line, m, index)) patch.index = std::stoi(m[1]);
        if (std::regex_match(line, m, text)) (m[1] == "name" ? patch.name : patch.family) = m[3];
        if (std::regex_match(line, m, rate)) patch.rate = std::stod(m[1]);
    }
    return patch;
}

// Every patch of a folder, in file name order.
inline std::vector<PatchFile> readLibrary(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".py") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<PatchFile> patches;
    for (const auto& path : paths) patches.push_back(readPatchFile(path));
    return patches;
}
