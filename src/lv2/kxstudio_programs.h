// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The programs extension that Qtractor and Carla use, as its authors publish it in
// https://github.com/KXStudio/LV2-Extensions/blob/master/kx-programs.lv2/lv2_programs.h
// (not packaged by Debian): only the URIs and structures we use, declared with their layout.

#include <lv2/core/lv2.h>

#include <cstdint>

#define LV2_PROGRAMS_URI "http://kxstudio.sf.net/ns/lv2ext/programs"
#define LV2_PROGRAMS_PREFIX LV2_PROGRAMS_URI "#"
// NOLINTBEGIN(bugprone-reserved-identifier): the extension's published names
#define LV2_PROGRAMS__Host LV2_PROGRAMS_PREFIX "Host"
#define LV2_PROGRAMS__Interface LV2_PROGRAMS_PREFIX "Interface"
// NOLINTEND(bugprone-reserved-identifier)

extern "C" {

typedef void* LV2_Programs_Handle;

typedef struct {
    uint32_t bank;
    uint32_t program;
    const char* name;
} LV2_Program_Descriptor;

// The plug-in's side, returned by extension_data.
typedef struct {
    // The index-th program, or NULL past the last; valid until the next call or a program_changed.
    const LV2_Program_Descriptor* (*get_program)(LV2_Handle handle, uint32_t index);
    void (*select_program)(LV2_Handle handle, uint32_t bank, uint32_t program);
} LV2_Programs_Interface;

// The host's side, a feature: index -1 says the whole list changed.
typedef struct {
    LV2_Programs_Handle handle;
    void (*program_changed)(LV2_Programs_Handle handle, int32_t index);
} LV2_Programs_Host;
}
