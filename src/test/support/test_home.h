// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A temporary home for the plug-in: HOME, and the folder that DSSI_PATH (and
// LV2_PATH for the LV2 build) names where the plug-in looks for its
// configuration first, so that a test reads no configuration or modules of the
// machine's own user. Either set in this
// process while it lives, or handed to a child process's environment.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

class TestHome {
public:
    enum Scope { THIS_PROCESS, CHILDREN_ONLY };

    explicit TestHome(Scope scope = THIS_PROCESS, const std::string& prefix = "tobrelund-home") : _dir(prefix) {
        std::filesystem::create_directories(home());
        if (scope == THIS_PROCESS)
            for (const auto& [name, value] : env()) setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path root() const { return _dir.path(); }
    std::string home() const { return _dir / "home"; }
    std::string configDir() const { return _dir / "dssi"; }
    // name: a path in the home's folder, or an absolute one.
    void write(const std::filesystem::path& name, const std::string& text) const { _dir.write(name, text); }
    // The configuration file libtobrelund.py, where the plug-in finds it first.
    void configure(const std::string& text) const { _dir.write("dssi/libtobrelund.py", text); }

    std::map<std::string, std::string> env() const {
        return {{"HOME", home()}, {"DSSI_PATH", configDir()}, {"LV2_PATH", configDir()}};
    }

private:
    const TempDir _dir;
};
