// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/registers.h"

#include <cassert>

// The lower bound of 1 on the periods matters to Osc, which divides by a step size that is a
// multiple of the period.
const Bounds<int> Registers::TP_BOUNDS{1, 4095};
const Bounds<int> Registers::NP_BOUNDS{1, 31};
const Bounds<int> Registers::EP_BOUNDS{1, 65535};
const Bounds<int> EnvShape::SHAPE_BOUNDS{0, 15};
const Bounds<int> Registers::LEVEL4_BOUNDS{0, 15};

// Names go by the played code, so 0 to 3 share the name of 9 and 4 to 7 that of 15: code 5 gives
// "asc_flip".
const char* EnvShape::envShapeName() const {
    switch (playedShapeIndex()) {
        case 8:
            return "desc_saw";
        case 9:
            return "desc_hold";
        case 10:
            return "desc_tri";
        case 11:
            return "desc_flip";
        case 12:
            return "asc_saw";
        case 13:
            return "asc_hold";
        case 14:
            return "asc_tri";
        case 15:
            return "asc_flip";
    }
    const bool shapeIndexInBounds = false;
    assert(shapeIndexInBounds);
    return "";
}

// The periods are left as they are.
void Registers::quiet() {
    setToneFlag(false);
    setNoiseFlag(false);
    setLevelMode(false);
    setLevel4(LEVEL4_BOUNDS.min());
}
