// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A fixture home whose configuration points the plug-in at a modules directory of its own.

#include <filesystem>
#include <string>

#include "home_fixture.h"

class ModulesHome : public FixtureHome {
public:
    std::filesystem::path modules() const { return root() / "home" / "mods"; }
    void useModules() const { configure("modulesdir = os.path.join(userhome, 'mods')\n"); }
    void addModule(const std::string& name, const std::string& body) const {
        write(modules() / (name + ".py"), "from tobrelund import *\n" + body + "\n");
    }
};
