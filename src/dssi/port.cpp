// SPDX-License-Identifier: GPL-2.0-or-later
#include "dssi/port.h"

#include <dssi.h>

#include <cassert>

// Builds the port records that fill the LADSPA descriptor arrays, with the MIDI controllers of
// alpha and beta taken from the configuration.
TOBRELUND_LOGGER("plugin");

// The two flags select one bit each: PCM's true, true gives OUTPUT | AUDIO. The name pointer is
// kept, not copied, so the string must outlive the record; literals do.
PortInfo_t::PortInfo_t(sizex ordinal, bool output, bool audio, const char* name,
                       LADSPA_PortRangeHintDescriptor HintDescriptor, LADSPA_Data LowerBound, LADSPA_Data UpperBound,
                       int controllers)
    : _ordinal(ordinal),
      _descriptor((output ? LADSPA_PORT_OUTPUT : LADSPA_PORT_INPUT) |
                  (audio ? LADSPA_PORT_AUDIO : LADSPA_PORT_CONTROL)),
      _name(name),
      _rangeHint{HintDescriptor, LowerBound, UpperBound},
      _controllers(controllers) {}

namespace {
// Bounded both ways, starting in the middle: a host shows -1 to 1 starting at 0.
constexpr LADSPA_PortRangeHintDescriptor CONTROL_HINTS =
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MIDDLE;
}  // namespace

PortInfoEnum::PortInfoEnum(const Config& config, sizex ord)
    : PCM(ord, true, true, "PCM", 0, 0, 0, DSSI_NONE),
      ALPHA(ord + 1, false, false, "alpha", CONTROL_HINTS, -1, 1, DSSI_CC(config.alphaCC)),
      BETA(ord + 2, false, false, "beta", CONTROL_HINTS, -1, 1, DSSI_CC(config.betaCC)),
      _values(&PCM, ord + 3) {
    // The view indexes onwards from PCM as if the members were an array, so a field put between
    // them would break it.
    assert(&BETA == &PCM + 2);
    TOBRELUND_DEBUG("Constructed the PortInfoEnum.");
}
