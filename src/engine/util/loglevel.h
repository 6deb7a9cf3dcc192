// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How much the log says: lines below the level are never formatted. The level
// comes from `loglevel` in the configuration, or for one run from the
// environment variable TOBRELUND_LOGLEVEL, which wins; without either,
// everything is written. Any thread reads it; only the loading thread sets it.

#include <optional>
#include <string_view>

namespace LogLevel {

enum Level : int { ERROR, WARN, INFO, DEBUG };

// The variable that overrides the configuration for one run.
inline constexpr const char* ENVIRONMENT = "TOBRELUND_LOGLEVEL";

// "error", "warn", "info" or "debug", in any case; none for anything else.
std::optional<Level> parse(std::string_view word) noexcept;

bool enabled(Level level) noexcept;
// The configuration's choice; ignored while the environment sets the level.
void configure(Level level) noexcept;
// Whether the environment sets the level, and whether it names a level at all.
bool fromEnvironment() noexcept;
bool environmentInvalid() noexcept;

}  // namespace LogLevel
