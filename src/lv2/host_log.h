// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The host's log feature as the engine's log sink: our lines go to the log of
// the latest instance whose host offered one while it lives, each line as the
// kind of message its level says, and to standard error when none does.

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class HostLog {
public:
    // None when log is null.
    HostLog(const LV2_Log_Log* log, const LV2_URID_Map& map);
    explicit operator bool() const { return _log; }

    // One whole line, without its newline: "ERROR ..." as log:Error, "WARN" as
    // log:Warning, "DEBUG" as log:Trace, any other as log:Note.
    void line(std::string_view text) const;

private:
    const LV2_Log_Log* const _log;
    LV2_URID _error = 0, _warning = 0, _note = 0, _trace = 0;
};

// The instances' logs, on host control threads. Neither waits for a line in
// progress to a host's log longer than the log queue's setSink does.
namespace HostLogs {
void add(const HostLog* log);
// Once it returns the log is not called again, but by a call that did not return in time.
void remove(const HostLog* log);
// The sink's work: text as the queue hands it over, cut into lines, each to the
// log that log() gives at the time (none: dropped and counted).
void take(const std::function<std::shared_ptr<const HostLog>()>& log, std::string& carry, const char* text,
          std::size_t length);
// The same to one log, for tests.
void take(const HostLog& log, std::string& carry, const char* text, std::size_t length);
}  // namespace HostLogs
