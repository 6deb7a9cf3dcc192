#pragma once
// A fresh directory that HOME and DSSI_PATH point into while it lives, so that
// the plug-in reads no configuration or modules of the machine's own user.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class FixtureHome {
public:
    FixtureHome() {
        std::string model = (std::filesystem::temp_directory_path() / "tobrelund-e2e-XXXXXX").string();
        if (mkdtemp(model.data())) _root = model;
        setenv("HOME", (_root / "home").c_str(), 1);
        setenv("DSSI_PATH", (_root / "dssi").c_str(), 1);
    }
    ~FixtureHome() {
        std::error_code ec;
        if (!_root.empty()) std::filesystem::remove_all(_root, ec);
    }
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    const std::filesystem::path& root() const { return _root; }
    void write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file.c_str()) << text;
    }
    // The configuration file libtobrelund.py, where the plug-in finds it first.
    void configure(const std::string& text) const { write(_root / "dssi" / "libtobrelund.py", text); }

protected:
    std::filesystem::path _root;
};
