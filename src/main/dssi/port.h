#pragma once
// One port of the plug-in: number, direction and kind, name, range hint and MIDI controller.

#include <ladspa.h>

#include "util/buf.h"

class PortInfo_t {
public:
    PortInfo_t(sizex ordinal, bool output, bool audio, const char* name, LADSPA_PortRangeHintDescriptor HintDescriptor,
               LADSPA_Data LowerBound, LADSPA_Data UpperBound, int controllers);

    sizex ordinal() const { return _ordinal; }

    const sizex _ordinal;  // first, so that Values can read it
    const LADSPA_PortDescriptor _descriptor;
    const char* const _name;
    const LADSPA_PortRangeHint _rangeHint;
    const int _controllers;  // DSSI_NONE or DSSI_CC(n)
};
