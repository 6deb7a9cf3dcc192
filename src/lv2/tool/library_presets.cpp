// SPDX-License-Identifier: GPL-2.0-or-later
// The library's LV2 presets, made as the build makes the bundle: reads each
// patch's program.index, program.name and program.family lines (a name
// missing: the module name; a family missing: no bank) and writes the
// bundle's manifest.ttl, the plug-in's entry followed by the presets', and
// presets.ttl. The patches are read, not run: only plain literals count.
//
//   tobrelund-library-presets PATCHES_DIR PLUGIN_MANIFEST BUNDLE_DIR PLUGIN_URI

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lv2/catalogue.h"
#include "lv2/patch_lines.h"
#include "lv2/presets_turtle.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (out.flush()) return true;
    std::cerr << "cannot write " << path << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " PATCHES_DIR PLUGIN_MANIFEST BUNDLE_DIR PLUGIN_URI\n";
        return 2;
    }
    const std::filesystem::path patches = argv[1], pluginManifest = argv[2], bundle = argv[3];
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(patches))
        if (entry.path().extension() == ".py") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    Catalogue entries;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (const std::optional<CatalogueEntry> entry = patchLines(file.stem().string(), text.str())) {
            entries.push_back(*entry);
        } else {
            std::cerr << file.filename().string() << ": no plain program.index line, no preset\n";
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.program < b.program; });
    const PresetTurtle turtle = presetTurtle(entries, argv[4], LIBRARY_PRESETS);
    std::ifstream head(pluginManifest, std::ios::binary);
    std::stringstream manifest;
    manifest << head.rdbuf() << "\n" << turtle.manifest;
    return writeFile(bundle / "presets.ttl", turtle.presets) && writeFile(bundle / "manifest.ttl", manifest.str()) ? 0
                                                                                                                   : 1;
}
