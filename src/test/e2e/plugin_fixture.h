// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Loads the built plug-in as a host does and hands out its descriptor.

#include <dlfcn.h>
#include <dssi.h>
#include <gtest/gtest.h>

#include <string>

// Holds the plug-in open from construction to destruction and looks up its DSSI entry point afresh
// on each call. Descriptors it hands out must not be used once it is destroyed.
class PluginLibrary {
public:
    PluginLibrary() : _handle(dlopen(TOBRELUND_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
        if (!_handle) ADD_FAILURE() << dlerror();
    }
    ~PluginLibrary() {
        if (_handle) dlclose(_handle);
    }
    // A copy would close the same handle twice.
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const DSSI_Descriptor* descriptor(unsigned long index = 0) const {
        auto entry = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(_handle, "dssi_descriptor"));
        return entry ? entry(index) : nullptr;
    }
    // Dereferences descriptor 0, so the library must have loaded.
    const LADSPA_Descriptor* ladspa() const { return descriptor()->LADSPA_Plugin; }

private:
    void* _handle;
};
