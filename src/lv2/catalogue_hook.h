// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Our own extension data: besides the library's watch of the modules folder,
// whoever learns that the catalogue changed (a test, a tool) may tell an
// instance, from any thread but the audio thread, and the instance tells its
// host the ways the host asked for (programs' program_changed, MIDNAM's update).

#include <lv2/core/lv2.h>

#define TOBRELUND_CATALOGUE_INTERFACE "urn:tobrelund:catalogue#interface"

extern "C" {
typedef struct {
    void (*changed)(LV2_Handle instance);
} TobrelundCatalogueInterface;
}
