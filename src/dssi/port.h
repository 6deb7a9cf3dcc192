// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One port of the plug-in: number, direction and kind, name, range hint and MIDI controller.

#include <ladspa.h>

#include "config/config.h"
#include "util/buf.h"
#include "util/enum.h"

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

// The three ports, consecutive in memory so that a Values view can index them,
// numbered as the synthesiser's: the output, then alpha and beta.
// Built once while the library loads; read-only afterwards.
class PortInfoEnum {
public:
    PortInfoEnum(const Config& config, sizex ord);

    const Values<const PortInfo_t>& values() const { return _values; }

    const PortInfo_t PCM;
    const PortInfo_t ALPHA;
    const PortInfo_t BETA;

private:
    const Values<const PortInfo_t> _values;
};
