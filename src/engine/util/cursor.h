// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Positions in sample frames: host frames on the plug-in side, naive samples in the chip nodes.

#include <cstdint>

namespace Frames {
using cursor = std::uint64_t;
inline constexpr cursor CURSOR_MAX = ~cursor(0);
}  // namespace Frames
