// SPDX-License-Identifier: GPL-2.0-or-later
#include "report.h"

#include <cstdio>
#include <sstream>

#include "trace.h"

namespace {

// Formats traced frames as an aligned table or as CSV, one line for each frame. Both forms run the
// patch's output and errors through oneLine, so that a traceback cannot break a row apart. format
// works on a buffer of 256 bytes and cuts what does not fit, which is why text of unknown length
// is appended outside it. Its values go to snprintf as they are, so strings must be passed as C
// strings.
std::string format(const char* model, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, model, values...);
    return line;
}

// Wraps the text in quotes and doubles those inside, as CSV expects, so commas in the text do not
// split the field: a "b" becomes "a ""b""".
std::string csvQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The widths must match those of the format in tableLine, or the headings no longer stand over
// their columns.
constexpr const char* TABLE_COLUMNS = "%5s %7s %4s %5s %8s %5s %6s %5s %-5s %-4s %-5s %-9s %-7s %s";

}  // namespace

// Trims each line, drops the blank ones and joins the rest: "a", an empty line and "  b" give "a |
// b". Text with nothing to show gives an empty string, which the callers test for.
std::string oneLine(const std::string& text) {
    std::istringstream in(text);
    std::string joined;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t");
        // Python's markers under the code it quotes mean nothing on one line.
        if (first == std::string::npos || line.find_first_not_of(" \t^~") == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \t\r");
        if (!joined.empty()) joined += " | ";
        joined += line.substr(first, last - first + 1);
    }
    return joined;
}

std::string tableHeader() {
    return format(TABLE_COLUMNS, "frame", "time", "off", "tone", "Hz", "noise", "env", "level", "mode", "tone", "noise",
                  "shape", "restart", "output");
}

std::string tableLine(const FrameRow& r) {
    std::string output = oneLine(r.printed);
    if (const std::string errors = oneLine(r.errors); !errors.empty())
        output += (output.empty() ? "! " : "  ! ") + errors;
    // A negative offFrame, before the release, shows as "-"; the CSV leaves that field empty.
    const std::string off = r.offFrame < 0 ? "-" : std::to_string(r.offFrame);
    const std::string line =
        format("%5d %7.3f %4s %5d %8.2f %5d %6d %5d %-5s %-4s %-5s %-9s %-7s %s", r.frame, r.seconds, off.c_str(),
               r.tonePeriod, r.toneHz, r.noisePeriod, r.envPeriod, r.level, r.levelMode ? "env" : "fixed",
               r.tone ? "on" : "-", r.noise ? "on" : "-", r.envShape, r.restarted ? "yes" : "-", "");
    // Appended here rather than passed to format, so that long output is not cut at the buffer's
    // end.
    return line + output;
}

std::string csvHeader() {
    return "frame,time,off,tone_period,tone_hz,noise_period,env_period,level,level_mode,tone,noise,env_shape,"
           "env_restart,printed,errors";
}

// The temporary string behind c_str() lives until the whole expression ends, so it is still valid
// inside format. The model's trailing comma leads on to the two quoted fields.
std::string csvLine(const FrameRow& r) {
    return format("%d,%.6f,%s,%d,%.3f,%d,%d,%d,%d,%d,%d,%s,%d,", r.frame, r.seconds,
                  r.offFrame < 0 ? "" : std::to_string(r.offFrame).c_str(), r.tonePeriod, r.toneHz, r.noisePeriod,
                  r.envPeriod, r.level, r.levelMode, r.tone, r.noise, r.envShape, r.restarted) +
           csvQuoted(oneLine(r.printed)) + "," + csvQuoted(oneLine(r.errors));
}
