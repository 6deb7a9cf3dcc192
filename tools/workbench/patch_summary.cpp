// SPDX-License-Identifier: GPL-2.0-or-later
#include "patch_summary.h"

#include <regex>
#include <sstream>

namespace {

const std::regex INDEX_LINE(R"(^program\.index\s*=\s*(\d+)\s*(#.*)?$)");
const std::regex TEXT_LINE(R"(^program\.(name|family)\s*=\s*(['"])(.*)\2\s*(#.*)?$)");
const std::regex COMMENT_LINE(R"(^#\s?(.*?)\s*$)");
const std::regex IMPORT_LINE(R"(^(from|import)\s)");

Json optional(const auto& value) { return value ? Json(*value) : Json(); }

}  // namespace

PatchSummary summarise(const std::string& text) {
    PatchSummary s;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!s.description && std::regex_match(line, m, COMMENT_LINE) && !m[1].str().empty() &&
            m[1].str().rfind('!', 0) != 0) {
            s.description = m[1].str();
        } else if (!s.index && std::regex_match(line, m, INDEX_LINE)) {
            try {
                s.index = std::stoi(m[1].str());
            } catch (const std::exception&) {
            }
        } else if (std::regex_match(line, m, TEXT_LINE)) {
            std::optional<std::string>& field = m[1] == "name" ? s.name : s.family;
            if (!field) field = m[3].str();
        }
    }
    return s;
}

Json summaryJson(const std::string& file, const PatchSummary& s, const Json& error) {
    Json p;
    p["file"] = file;
    p["index"] = optional(s.index);
    p["name"] = optional(s.name);
    p["family"] = optional(s.family);
    p["description"] = optional(s.description);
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
        const bool cr = !l.empty() && l.back() == '\r';
        const std::string bare = cr ? l.substr(0, l.size() - 1) : l;
        if (!set && std::regex_match(bare, INDEX_LINE)) {
            out += line + (cr ? "\r\n" : "\n");
            set = true;
            continue;
        }
        out += l + "\n";
        if (std::regex_search(bare, IMPORT_LINE)) afterImports = out.size();
    }
    if (!text.empty() && text.back() != '\n') out.pop_back();
    if (!set) out.insert(afterImports, line + "\n");
    return out;
}
