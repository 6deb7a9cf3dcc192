// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A private home whose configuration points the plug-in at a modules directory
// holding the typical patch as program 0, or the given modules; HOME,
// DSSI_PATH and LV2_PATH point into it.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The nine example patches, in the order of their program numbers.
inline const char* const EXAMPLE_PATCHES[] = {"pluck",  "vibrato", "velocity", "arp",  "sawbass",
                                              "buzzer", "kick",    "snare",    "hihat"};

class PatchHome {
public:
    PatchHome() : PatchHome(std::vector<std::pair<std::string, std::string>>{}) { writePatch(0); }
    // File names and their texts.
    explicit PatchHome(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string model = (std::filesystem::temp_directory_path() / "tobrelund-bench-XXXXXX").string();
        _root = mkdtemp(model.data());
        std::filesystem::create_directories(_root / "dssi");
        std::filesystem::create_directories(modules());
        std::ofstream(_root / "dssi" / "libtobrelund.py")
            << "modulesdir = '" << modules().string() << "'\nloglevel = 'warn'\n";
        for (const auto& [name, text] : files) std::ofstream(modules() / name) << text;
        setenv("HOME", _root.c_str(), 1);
        setenv("DSSI_PATH", (_root / "dssi").c_str(), 1);
        setenv("LV2_PATH", (_root / "dssi").c_str(), 1);
    }
    ~PatchHome() { std::filesystem::remove_all(_root); }
    std::filesystem::path modules() const { return _root / "modules"; }
    // The tone period every frame, a Poly level, three attributes set; version only changes the text.
    static std::string typicalPatch(int version) {
        return "from tobrelund import *\n"
               "program.index = 0\n"
               "VERSION = " +
               std::to_string(version) +
               "\n"
               "levels = Poly('15 14 13 12 11 10x10 9')\n"
               "def on():\n"
               "    A.toneflag = 1\n"
               "    A.toneperiod = note.toneperiod()\n"
               "    A.level = levels[note.onframe]\n";
    }
    // count typical patches, p000.py on, each at the program its number names.
    static std::vector<std::pair<std::string, std::string>> library(int count) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int k = 0; k < count; ++k) {
            std::string text = typicalPatch(0);
            text.replace(text.find("program.index = 0"), 17, "program.index = " + std::to_string(k));
            files.emplace_back(libraryName(k) + ".py", text);
        }
        return files;
    }
    // The name the host lists library patch k under.
    static std::string libraryName(int k) {
        std::string name = std::to_string(k);
        return "p" + std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name;
    }
    // The example patch name (examples/patches/name.py) as a file name and its text.
    // An example patch without its program.name line, so that hosts list it by
    // its module name, the name the benchmarks select it by.
    static std::pair<std::string, std::string> example(const std::string& name) {
        std::ifstream in(std::string(TOBRELUND_EXAMPLES) + "/" + name + ".py");
        std::string text, line;
        while (std::getline(in, line))
            if (line.rfind("program.name", 0) != 0) text += line + "\n";
        return {name + ".py", text};
    }
    void writePatch(int version) const { std::ofstream(modules() / "typical.py") << typicalPatch(version); }

private:
    std::filesystem::path _root;
};
