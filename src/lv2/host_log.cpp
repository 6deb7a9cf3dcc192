// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/host_log.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/logqueue.h"

HostLog::HostLog(const LV2_Log_Log* log, const LV2_URID_Map& map) : _log(log) {
    if (!log) return;
    _error = map.map(map.handle, LV2_LOG__Error);
    _warning = map.map(map.handle, LV2_LOG__Warning);
    _note = map.map(map.handle, LV2_LOG__Note);
    _trace = map.map(map.handle, LV2_LOG__Trace);
}

void HostLog::line(std::string_view text) const {
    auto starts = [&](std::string_view level) { return text.substr(0, level.size()) == level; };
    // The space is part of the match: "WARNING x" goes out as a note.
    const LV2_URID type = starts("ERROR ") ? _error : starts("WARN ") ? _warning : starts("DEBUG ") ? _trace : _note;
    _log->printf(_log->handle, type, "%.*s\n", int(text.size()), text.data());
}

namespace {

// The instances' logs, copied: a sink call that outlasts its instance's cleanup
// (a host's log that waits for a lock the cleanup holds) reads its own copy.
// Each line goes to the latest log at the time it is handed over.
std::mutex ROUTE;  // add and remove, one at a time, with their setSink; never the writer's
std::mutex MUTEX;  // the list, never held across a call of a host's log
std::vector<std::pair<const HostLog*, std::shared_ptr<const HostLog>>> LOGS;  // in the order the instances came
std::string CARRY;  // a line cut across the queue's batches; the writer thread's

std::shared_ptr<const HostLog> latest() {
    const std::lock_guard<std::mutex> lock(MUTEX);
    return LOGS.empty() ? nullptr : LOGS.back().second;
}

// Lines that come after the last log went are dropped and counted.
void sink(void*, const char* text, std::size_t length) { HostLogs::take(latest, CARRY, text, length); }

}  // namespace

void HostLogs::add(const HostLog* log) {
    const std::lock_guard<std::mutex> route(ROUTE);
    bool first;
    {
        const std::lock_guard<std::mutex> lock(MUTEX);
        first = LOGS.empty();
        LOGS.emplace_back(log, std::make_shared<const HostLog>(*log));
    }
    // Once set, the sink stays while any log is left: nothing to wait for here.
    if (first) LogQueue::setSink(sink, nullptr);
}

void HostLogs::remove(const HostLog* log) {
    const std::lock_guard<std::mutex> route(ROUTE);
    bool none;
    {
        const std::lock_guard<std::mutex> lock(MUTEX);
        std::erase_if(LOGS, [&](const auto& entry) { return entry.first == log; });
        none = LOGS.empty();
    }
    // Also waits (a bounded time) for a line in progress to the log removed.
    LogQueue::setSink(none ? nullptr : sink, nullptr);
}

void HostLogs::take(const HostLog& log, std::string& carry, const char* text, std::size_t length) {
    take([&] { return std::shared_ptr<const HostLog>(std::shared_ptr<const HostLog>(), &log); }, carry, text, length);
}

void HostLogs::take(const std::function<std::shared_ptr<const HostLog>()>& log, std::string& carry, const char* text,
                    std::size_t length) {
    auto send = [&](std::string_view line) {
        if (const auto to = log()) {
            to->line(line);
        } else {
            LogQueue::countDropped(1);
        }
    };
    std::string_view rest(text, length);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        if (carry.empty()) {
            send(rest.substr(0, end));
        } else {
            carry.append(rest.substr(0, end));
            send(carry);
            carry.clear();
        }
    }
    carry.append(rest);
}
