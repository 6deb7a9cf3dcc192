#pragma once
// The LV2 presets that put the catalogue's patches in a host's preset menu:
// one preset per module, labelled with the name hosts list, in its family's
// bank (pset:bank), whose state names only the module, so that applying it
// selects that module wherever the catalogue numbers it. The same text
// describes the library's presets, written as the build makes the bundle, and
// a user's own, which the plug-in keeps in a bundle of their own.

#include <string>
#include <string_view>

#include "lv2/catalogue.h"

// The state key naming the module, in the plug-in's own namespace.
std::string moduleStateKey(std::string_view pluginUri);

struct PresetTurtle {
    std::string manifest;  // the presets' entries, without a plug-in's
    std::string presets;   // presets.ttl: banks, labels and states
};
// Presets for entries' modules; each preset's URI is presetPrefix and its module name, escaped.
PresetTurtle presetTurtle(const Catalogue& entries, std::string_view pluginUri, std::string_view presetPrefix);
