#pragma once
// The host's log feature as the engine's log sink: our lines go to the log of
// the latest instance whose host offered one while it lives, each line as the
// kind of message its level says, and to standard error when none does.

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstddef>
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

// The instances' logs, on host control threads.
namespace HostLogs {
void add(const HostLog* log);
void remove(const HostLog* log);
// The sink's work, for tests: text as the queue hands it over, cut into lines.
void take(const HostLog& log, std::string& carry, const char* text, std::size_t length);
}  // namespace HostLogs
