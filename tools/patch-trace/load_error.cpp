// SPDX-License-Identifier: GPL-2.0-or-later
#include "load_error.h"

#include <sstream>
#include <vector>

namespace {

// Boils a module's loading log down to one line. loadFailure splits the log at the line
// isFailedLine recognises: a Python traceback is looked for after it, the synthesiser's own
// reasons before it. The traceback is tried first, and the reasons are searched only when it
// yields no exception.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "ERROR program [name] Failed to reload module, program will not change."
bool isFailedLine(const std::string& line) {
    const std::string failed = "] Failed to reload module, program will not change.";
    // The length test must come before compare, as the subtraction would wrap around on a shorter
    // line.
    return startsWith(line, "ERROR program [") && line.size() > failed.size() &&
           line.compare(line.size() - failed.size(), failed.size(), failed) == 0;
}

bool isLogLine(const std::string& line) {
    for (const char* level : {"ERROR ", "WARN ", "INFO ", "DEBUG "})
        if (startsWith(line, level)) return true;
    return false;
}

}  // namespace

std::string loadFailure(const std::string& log, const std::string& absolutePatch) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Without such a line, failed ends at lines.size(): no traceback is read, and the whole log is
    // searched backwards for a reason.
    size_t failed = 0;
    while (failed < lines.size() && !isFailedLine(lines[failed])) ++failed;
    // Python's traceback follows the line; its last line is the exception.
    std::string exception, where;
    const std::string patchFrame = "  File \"" + absolutePatch + "\", line ";
    for (size_t i = failed + 1; i < lines.size(); ++i) {
        if (startsWith(lines[i], patchFrame)) {
            const std::string rest = lines[i].substr(patchFrame.size());
            where = " (line " + rest.substr(0, rest.find(',')) + ")";
        }
        if (!lines[i].empty() && lines[i][0] != ' ' && !startsWith(lines[i], "Traceback") && !isLogLine(lines[i]))
            exception = lines[i];
    }
    if (!exception.empty()) return exception + where;
    // Imported, but refused: the reason is the warning "WARN program [name] reason".
    for (size_t i = failed; i-- > 0;) {
        if (startsWith(lines[i], "WARN program [")) {
            const auto close = lines[i].find("] ");
            if (close != std::string::npos) return lines[i].substr(close + 2);
        }
        if (startsWith(lines[i], "ERROR ")) {
            // Position 6 is just past "ERROR ", so the space found ends the next word: "ERROR
            // loader no such chip" becomes "no such chip".
            const auto logger = lines[i].find(' ', 6);
            return logger == std::string::npos ? lines[i] : lines[i].substr(logger + 1);
        }
    }
    return "it did not load";
}
