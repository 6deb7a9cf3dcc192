// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Running dssi-render as a user does, and what the tests read back from it.

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

inline std::vector<std::string> renderArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DSSI_RENDER};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::map<std::string, std::string> renderEnv(const std::map<std::string, std::string>& env) {
    auto withSuppressions = env;
    withSuppressions["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS;
    return withSuppressions;
}

inline ProcessResult render(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                            bool onTerminal = false) {
    return runProcess(renderArgv(args), renderEnv(env), onTerminal);
}

// Non-zero samples of the probe's "events" channel, by frame.
inline std::map<size_t, float> marks(const std::vector<float>& s) {
    std::map<size_t, float> m;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) m[i] = s[i];
    return m;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The lines a terminal shows for what was written to it: a carriage return
// goes back to the start of the line, later characters overwrite earlier ones.
inline std::vector<std::string> screenLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    size_t column = 0;
    auto push = [&] {
        const auto end = line.find_last_not_of(' ');
        out.push_back(end == std::string::npos ? "" : line.substr(0, end + 1));
        line.clear();
        column = 0;
    };
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            push();
        } else {
            if (column < line.size()) line[column] = c;
            else line += c;
            ++column;
        }
    }
    if (!line.empty()) push();
    return out;
}

// A home for the plug-in, with its configuration file naming a modules directory, or none.
class PluginHome {
public:
    explicit PluginHome(const TempDir& dir, bool withModules) : _dir(dir) {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "dssi");
        if (withModules) {
            std::filesystem::create_directories(dir / "home/mods");
            writeFile(dir / "dssi/libtobrelund.py", "modulesdir = os.path.join(userhome, 'mods')\n");
        }
    }
    void addModule(const std::string& name, const std::string& body) const {
        writeFile(_dir / ("home/mods/" + name + ".py"), "from tobrelund import *\n" + body + "\n");
    }
    std::map<std::string, std::string> env() const { return {{"HOME", _dir / "home"}, {"DSSI_PATH", _dir / "dssi"}}; }

private:
    const TempDir& _dir;
};
