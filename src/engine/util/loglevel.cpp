// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/loglevel.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace {

struct Start {
    LogLevel::Level level = LogLevel::DEBUG;
    bool fromEnvironment = false;
    bool environmentInvalid = false;
};

// Read at the first line, before any configuration: the environment decides from the start.
const Start& start() {
    // Initialised once, even when several threads log first; later changes to the environment go
    // unnoticed.
    static const Start read = [] {
        Start s;
        // An empty variable counts as unset: both flags stay false and the configuration decides.
        if (const char* word = std::getenv(LogLevel::ENVIRONMENT); word && *word) {
            if (const auto level = LogLevel::parse(word)) {
                s.level = *level;
                s.fromEnvironment = true;
            } else {
                // The level stays DEBUG and fromEnvironment false, so configure still takes effect
                // after an unknown word.
                s.environmentInvalid = true;
            }
        }
        return s;
    }();
    return read;
}

std::atomic<int>& current() {
    // Local to the function, so a line logged while other static objects are being built finds it
    // initialised.
    static std::atomic<int> level{start().level};
    return level;
}

}  // namespace

std::optional<LogLevel::Level> LogLevel::parse(std::string_view word) noexcept {
    // In the order of the Level values, since the index found is converted to a Level.
    static constexpr std::string_view NAMES[] = {"error", "warn", "info", "debug"};
    for (int i = 0; i <= DEBUG; ++i) {
        const std::string_view name = NAMES[i];
        if (word.size() != name.size()) continue;
        bool same = true;
        for (std::size_t c = 0; same && c < word.size(); ++c)
            same = std::tolower(static_cast<unsigned char>(word[c])) == name[c];
        if (same) return Level(i);
    }
    return std::nullopt;
}

// Higher values say more: at WARN (1), ERROR (0) passes and INFO (2) does not. Relaxed order is
// enough, as the level guards no other data.
bool LogLevel::enabled(Level level) noexcept { return level <= current().load(std::memory_order_relaxed); }

void LogLevel::configure(Level level) noexcept {
    if (!start().fromEnvironment) current().store(level, std::memory_order_relaxed);
}

bool LogLevel::fromEnvironment() noexcept { return start().fromEnvironment; }

bool LogLevel::environmentInvalid() noexcept { return start().environmentInvalid; }
