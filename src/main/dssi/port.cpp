/*
 * Turns the two flags into one LADSPA descriptor, a direction bit plus a kind bit.
 */
#include "port.h"

// Keeps the name pointer without copying the text, so the string must outlive the port.
PortInfo_t::PortInfo_t(sizex ordinal, bool output, bool audio, const char* name,
                       LADSPA_PortRangeHintDescriptor HintDescriptor, LADSPA_Data LowerBound, LADSPA_Data UpperBound,
                       int controllers)
    : _ordinal(ordinal),
      _descriptor((output ? LADSPA_PORT_OUTPUT : LADSPA_PORT_INPUT) | (audio ? LADSPA_PORT_AUDIO : LADSPA_PORT_CONTROL)),
      _name(name),
      _rangeHint{HintDescriptor, LowerBound, UpperBound},
      _controllers(controllers) {}
