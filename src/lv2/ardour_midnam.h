// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Ardour's MIDNAM extension, as Ardour publishes it in
// https://github.com/Ardour/ardour/blob/master/libs/ardour/ardour/lv2_extensions.h
// (not packaged by Debian): only the URIs and structures we use, declared with their layout.

#include <lv2/core/lv2.h>

#define LV2_MIDNAM_URI "http://ardour.org/lv2/midnam"
#define LV2_MIDNAM_PREFIX LV2_MIDNAM_URI "#"
// NOLINTBEGIN(bugprone-reserved-identifier): the extension's published names
#define LV2_MIDNAM__interface LV2_MIDNAM_PREFIX "interface"
#define LV2_MIDNAM__update LV2_MIDNAM_PREFIX "update"
// NOLINTEND(bugprone-reserved-identifier)

extern "C" {

typedef void* LV2_Midnam_Handle;

// The plug-in's side, returned by extension_data: strings the host hands back to free.
typedef struct {
    char* (*midnam)(LV2_Handle instance);
    char* (*model)(LV2_Handle instance);
    void (*free)(char*);
} LV2_Midnam_Interface;

// The host's side, a feature: update may be called from run.
typedef struct {
    LV2_Midnam_Handle handle;
    void (*update)(LV2_Midnam_Handle handle);
} LV2_Midnam;
}
