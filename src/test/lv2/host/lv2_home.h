#pragma once
// A fixture home for the LV2 build: LV2_PATH points where the DSSI fixture's
// DSSI_PATH does, so configure() writes the file both builds read first.

#include <stdlib.h>

#include "../../e2e/modules_home.h"

class Lv2Home : public ModulesHome {
public:
    Lv2Home() { setenv("LV2_PATH", (_root / "dssi").c_str(), 1); }
};
