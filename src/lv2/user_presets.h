// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A user's own patches as LV2 presets: a bundle of presets
// (~/.lv2/tobrelund-patches.lv2: manifest.ttl and presets.ttl) that the plug-in
// keeps in step with its catalogue, for the modules that the library's presets
// in the plug-in's own bundle do not name (a preset selects its module by
// name, so those select the user's module of that name already), so that
// hosts list them beside the library's at their next scan.
// Written off the audio thread, only when the text changes, each file through
// a temporary file and a rename, and only inside that folder: a folder or file
// there that is a symbolic link is refused with a log line.

#include <boost/filesystem/path.hpp>
#include <string_view>

#include "lv2/catalogue.h"

// The bundle's folder: $HOME/.lv2/tobrelund-patches.lv2, or empty without HOME.
boost::filesystem::path userPresetBundle();

// Writes the bundle for entries' modules that libraryManifest (the plug-in's
// bundle's manifest.ttl) has no preset for, when its files say something else.
// No such module writes only into a bundle that is there already (to empty it).
void keepUserPresets(const boost::filesystem::path& bundle, const Catalogue& entries, std::string_view pluginUri,
                     const boost::filesystem::path& libraryManifest);
