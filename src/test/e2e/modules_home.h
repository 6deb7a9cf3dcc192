#pragma once
// A fixture home whose configuration points the plug-in at a modules directory of its own.

#include <filesystem>
#include <fstream>
#include <string>

#include "home_fixture.h"

class ModulesHome : public FixtureHome {
public:
    std::filesystem::path modules() const { return _root / "home" / "mods"; }
    void write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file.c_str()) << text;
    }
    void configure(const std::string& text) const { write(_root / "dssi" / "libtobrelund.py", text); }
    void useModules() const { configure("modulesdir = os.path.join(userhome, 'mods')\n"); }
    void addModule(const std::string& name, const std::string& body) const {
        write(modules() / (name + ".py"), "from tobrelund import *\n" + body + "\n");
    }
};
