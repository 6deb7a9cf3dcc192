// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The watchdog's budget for a frame (its CPU time), as sanitized builds stretch it.

#include <chrono>

#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds FRAME_BUDGET{200};
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds FRAME_BUDGET{60};
#else
inline constexpr std::chrono::milliseconds FRAME_BUDGET{20};
#endif
