// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/patch_lines.h"

#include <regex>
#include <sstream>

#include "programs/catalogue.h"

namespace {

// Matches a patch's text line by line against whole-line patterns. An assignment's value goes
// through plainIndex or plainText, which take only a bare literal with an optional trailing
// comment. setsIndexPlainly puts a single line through the same index test.
const std::regex ASSIGNMENT(R"(^program\.(index|name|family)[ \t]*=[ \t]*(.*)$)");
const std::regex PLAIN_INDEX(R"(^(\d{1,3})[ \t]*(#.*)?$)");
const std::regex PLAIN_TEXT(R"re(^(?:'([^'\\]*)'|"([^"\\]*)")[ \t]*(#.*)?$)re");
const std::regex COMMENT(R"(^#[ \t]?(.*?)[ \t]*$)");

std::optional<int> plainIndex(const std::string& value) {
    std::smatch m;
    if (!std::regex_match(value, m, PLAIN_INDEX)) return std::nullopt;
    // Three digits at most, so stoi cannot overflow.
    const int index = std::stoi(m[1].str());
    if (!ProgramInfos::INDEX_BOUNDS.accept(index)) return std::nullopt;
    return index;
}

std::string plainText(const std::string& value) {
    std::smatch m;
    if (!std::regex_match(value, m, PLAIN_TEXT)) return {};
    return ProgramNaming::bounded(m[1].matched ? m[1].str() : m[2].str());
}

}  // namespace

PatchLines readPatchLines(const std::string& text) {
    PatchLines lines;
    bool index = false, name = false, family = false, description = false;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        // A dot in the patterns matches no carriage return: a CRLF line would match none of them.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_match(line, m, ASSIGNMENT)) {
            const std::string what = m[1].str(), value = m[2].str();
            // The flag is set even when the value is refused: after program.index = N + 1, a later
            // program.index = 5 is ignored.
            if (what == "index" && !index) lines.index = plainIndex(value), index = true;
            if (what == "name" && !name) lines.name = plainText(value), name = true;
            if (what == "family" && !family) lines.family = plainText(value), family = true;
        } else if (!description && std::regex_match(line, m, COMMENT) && !m[1].str().empty() &&
                   m[1].str().front() != '!') {
            // Empty comments and #! lines do not get here, so the search goes on past them.
            lines.description = m[1].str();
            description = true;
        }
    }
    return lines;
}

bool setsIndexPlainly(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, ASSIGNMENT) && m[1] == "index" && plainIndex(m[2].str());
}
