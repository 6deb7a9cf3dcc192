// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_summary.h"

#include <regex>
#include <sstream>

namespace {

// Builds a patch's list entry from lines already read, and rewrites a patch's text line by line to
// give it another index, without running the patch in either case.
const std::regex IMPORT_LINE(R"(^(from|import)\s)");

Json nullWhenEmpty(const std::string& text) { return text.empty() ? Json() : Json(text); }

}  // namespace

Json summaryJson(const std::string& file, const PatchLines& lines, const Json& error) {
    Json p;
    p["file"] = file;
    p["index"] = lines.index ? Json(*lines.index) : Json();
    p["name"] = nullWhenEmpty(lines.name);
    p["family"] = nullWhenEmpty(lines.family);
    p["description"] = nullWhenEmpty(lines.description);
    p["error"] = error;
    return p;
}

std::string withIndex(const std::string& text, int index) {
    const std::string line = "program.index = " + std::to_string(index);
    std::istringstream in(text);
    std::string out, kept;
    bool set = false;
    size_t afterImports = 0;
    for (std::string l; std::getline(in, l);) {
        // getline leaves the \r of a CRLF file on the line; it is taken off for matching and put
        // back on a replaced line.
        const bool cr = !l.empty() && l.back() == '\r';
        const std::string bare = cr ? l.substr(0, l.size() - 1) : l;
        // Only the first such line is replaced; later ones are copied as they are.
        if (!set && setsIndexPlainly(bare)) {
            out += line + (cr ? "\r\n" : "\n");
            set = true;
            continue;
        }
        out += l + "\n";
        // An offset into out just past the latest unindented import. It stays 0 without imports,
        // which puts a new line at the top.
        if (std::regex_search(bare, IMPORT_LINE)) afterImports = out.size();
    }
    // The loop ends each line with a newline, so "a\nb" became "a\nb\n"; this takes the extra one
    // off.
    if (!text.empty() && text.back() != '\n') out.pop_back();
    if (!set) out.insert(afterImports, line + "\n");
    return out;
}
