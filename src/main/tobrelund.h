#pragma once
// The plug-in's ports, and the synth instance that one host instantiation makes.

#include "config.h"
#include "dssi/port.h"
#include "util/enum.h"

// The three ports, consecutive in memory so that a Values view can index them.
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
