/*
 * Passes the engine's queued log text to one host log at a time. Adding or removing a log points
 * the queue's sink at the newest one left, or clears it when none is. The sink cuts each batch
 * into lines, keeps an unfinished tail for the next batch, and types each line by its first word.
 */
#include "lv2/host_log.h"

#include <algorithm>
#include <mutex>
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

std::mutex MUTEX;                     // the list, and which one is the sink's
std::vector<const HostLog*> LOGS;     // in the order the instances came
std::string CARRY;                    // a line cut across the queue's batches; the writer thread's

void sink(void* context, const char* text, std::size_t length) {
    HostLogs::take(*static_cast<const HostLog*>(context), CARRY, text, length);
}

// PRECONDITION: MUTEX is held.
void route() {
    if (LOGS.empty()) {
        LogQueue::setSink(nullptr, nullptr);
        return;
    }
    LogQueue::setSink(sink, const_cast<HostLog*>(LOGS.back()));
}

}  // namespace

void HostLogs::add(const HostLog* log) {
    const std::lock_guard<std::mutex> lock(MUTEX);
    LOGS.push_back(log);
    route();
}

void HostLogs::remove(const HostLog* log) {
    const std::lock_guard<std::mutex> lock(MUTEX);
    LOGS.erase(std::remove(LOGS.begin(), LOGS.end(), log), LOGS.end());
    // setSink returns only when the replaced sink is done, so the caller may then destroy the log.
    // The sink never takes MUTEX, so waiting under it cannot deadlock.
    route();
}

void HostLogs::take(const HostLog& log, std::string& carry, const char* text, std::size_t length) {
    std::string_view rest(text, length);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        if (carry.empty()) {
            log.line(rest.substr(0, end));
        } else {
            carry.append(rest.substr(0, end));
            log.line(carry);
            carry.clear();
        }
    }
    // Given "a\nb" and then "c\n", the first call logs "a" and keeps "b", the second logs "bc".
    carry.append(rest);
}
