// SPDX-License-Identifier: GPL-2.0-or-later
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
// Where presets' URIs begin: the library's, in the plug-in's bundle, and a user's own.
inline constexpr char LIBRARY_PRESETS[] = "urn:tobrelund:preset:library:";
inline constexpr char USER_PRESETS[] = "urn:tobrelund:preset:patches:";

// The URI of module's preset: presetPrefix and the module name, escaped.
std::string presetUri(std::string_view presetPrefix, std::string_view module);

// Presets for entries' modules, each at its presetUri.
PresetTurtle presetTurtle(const Catalogue& entries, std::string_view pluginUri, std::string_view presetPrefix);
