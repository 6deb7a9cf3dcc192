// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_errors.h"

#include <regex>
#include <sstream>

#include "report.h"

namespace {

// Turns load failures and frame logs into a list of at most 32 errors without repeats.
// loadFailed() and frameLog() work out the kind and line from the text, then pass both to add(),
// which puts the file's name in place of the temporary path. The line lookup works on the raw
// text, where that path still stands.
constexpr size_t MAX_ERRORS = 32;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

void RenderErrors::add(const char* kind, const Json& line, const std::string& logged) {
    std::string message = logged;
    for (size_t at; (at = message.find(_path)) != std::string::npos;) message.replace(at, _path.size(), _file);
    // An error that comes back in frame after frame keeps one entry. Lines are compared as dumped
    // JSON, so two null lines are equal too.
    for (const Json& e : _errors.array())
        if (e["kind"].string() == kind && e["message"].string() == message && e["line"].dump() == line.dump()) return;
    if (_errors.array().size() >= MAX_ERRORS) return;
    Json e;
    e["kind"] = kind;
    e["line"] = line;
    e["message"] = message;
    _errors.array().push_back(std::move(e));
}

void RenderErrors::loadFailed(const std::string& message) {
    static const std::regex LINE(R"(^(.*) \(line (\d+)\)$)");
    std::smatch m;
    const bool lined = std::regex_match(message, m, LINE);
    const std::string text = lined ? m[1].str() : message;
    const Json line = lined ? Json(std::stoi(m[2].str())) : Json();
    const bool syntax =
        text.rfind("SyntaxError", 0) == 0 || text.rfind("IndentationError", 0) == 0 || text.rfind("TabError", 0) == 0;
    add(syntax ? "SyntaxError" : lined ? "Exception" : "Load", line, text);
}

Json RenderErrors::lineOf(const std::string& traceback) const {
    const std::string frame = "File \"" + _path + "\", line ";
    Json line;
    for (size_t at = traceback.find(frame); at != std::string::npos; at = traceback.find(frame, at + 1))
        line = std::atoi(traceback.c_str() + at + frame.size());  // the innermost of the patch's own
    return line;
}

Json RenderErrors::lineNaming(const std::string& word) const {
    std::istringstream in(_text);
    int number = 0;
    // The word must stand alone: osc.wave is not found in my.osc.wave or in osc.waveform. Its dots
    // are escaped to match literally.
    const std::regex whole("(^|[^A-Za-z0-9_.])" + std::regex_replace(word, std::regex(R"(\.)"), "\\.") +
                           "($|[^A-Za-z0-9_])");
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (std::regex_search(line, whole)) return number;
    }
    return Json();
}

void RenderErrors::frameLog(const std::string& log) {
    if (log.empty()) return;
    // Nothing sets this back, so one such message marks the whole render as suspended.
    if (has(log, "The program is silent until its file changes.")) _suspended = true;
    // Each log line starts an entry; a traceback's lines belong to the one before.
    std::istringstream in(log);
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);) {
        // A traceback right after an ERROR line joins that entry; one after an entry that already
        // holds a traceback starts its own.
        const bool starts = line.rfind("ERROR ", 0) == 0 || line.rfind("WARN ", 0) == 0 ||
                            line.rfind("INFO ", 0) == 0 || line.rfind("DEBUG ", 0) == 0 ||
                            (line.rfind("Traceback", 0) == 0 && (entries.empty() || has(entries.back(), "Traceback")));
        if (starts || entries.empty()) entries.emplace_back();
        entries.back() += line + "\n";
    }
    static const std::regex REGISTER(R"(([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z_][A-Za-z0-9_]*) is not a register)");
    for (const std::string& entry : entries) {
        if (entry.rfind("INFO ", 0) == 0 || entry.rfind("DEBUG ", 0) == 0) continue;
        const std::string message = oneLine(entry);
        std::smatch m;
        // Tested first, since an interrupted frame may leave a traceback too and would otherwise
        // count as an Exception.
        if (has(entry, "watchdog") || has(entry, "interrupted")) {
            add("Watchdog", lineOf(entry), message);
        } else if (std::regex_search(entry, m, REGISTER)) {
            add("Register", lineNaming(m[1].str()), message);
        } else if (has(entry, "Traceback") || has(entry, "Error")) {
            add("Exception", lineOf(entry), message);
        }
    }
}
