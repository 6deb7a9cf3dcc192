#include "tobrelund.h"

#include <cassert>
#include <dssi.h>

TOBRELUND_LOGGER;

namespace {
// Bounded both ways, starting in the middle: a host shows -1 to 1 starting at 0.
constexpr LADSPA_PortRangeHintDescriptor CONTROL_HINTS =
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MIDDLE;
}  // namespace

PortInfoEnum::PortInfoEnum(const Config& config, sizex ord)
    : PCM(ord, true, true, "PCM", 0, 0, 0, DSSI_NONE),
      ALPHA(ord + 1, false, false, "alpha", CONTROL_HINTS, -1, 1, DSSI_CC(config._alphaCC)),
      BETA(ord + 2, false, false, "beta", CONTROL_HINTS, -1, 1, DSSI_CC(config._betaCC)),
      _values(&PCM, ord + 3) {
    assert(&BETA == &PCM + 2);
    TOBRELUND_DEBUG("Constructed the PortInfoEnum.");
}
