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
#include <regex>
#include <sstream>
#include <string>

#include "lv2/catalogue.h"
#include "lv2/presets_turtle.h"
#include "programs/catalogue.h"

namespace {

// The value of a line `program.<what> = <literal>`, unquoted; false when the file has none.
bool assigned(const std::string& text, const std::string& what, std::string& value) {
    static const std::regex quoted(R"re(^\s*'([^'\\]*)'|^\s*"([^"\\]*)")re");
    const std::regex line("^program\\." + what + "[ \\t]*=[ \\t]*(.*)$", std::regex::multiline);
    std::smatch found;
    if (!std::regex_search(text, found, line)) return false;
    const std::string rest = found[1];
    std::smatch literal;
    if (std::regex_search(rest, literal, quoted)) {
        value = literal[1].matched ? literal[1].str() : literal[2].str();
        return true;
    }
    const auto end = rest.find_first_of(" \t#");
    value = rest.substr(0, end);
    return true;
}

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
        std::string index, name, family;
        if (!assigned(text.str(), "index", index) || index.empty() ||
            !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::cerr << file.filename().string() << ": no plain program.index line, no preset\n";
            continue;
        }
        assigned(text.str(), "name", name);
        assigned(text.str(), "family", family);
        entries.push_back({std::uint32_t(ProgramInfo::BANK), std::uint32_t(std::stoul(index)), file.stem().string(),
                           true, ProgramNaming::bounded(name), ProgramNaming::bounded(family)});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.program < b.program; });
    const PresetTurtle turtle = presetTurtle(entries, argv[4], "urn:tobrelund:preset:library:");
    std::ifstream head(pluginManifest, std::ios::binary);
    std::stringstream manifest;
    manifest << head.rdbuf() << "\n" << turtle.manifest;
    return writeFile(bundle / "presets.ttl", turtle.presets) && writeFile(bundle / "manifest.ttl", manifest.str()) ? 0 : 1;
}
