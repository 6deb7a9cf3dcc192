// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/patch_lines.h"

#include <algorithm>
#include <regex>

#include "programs/catalogue.h"

namespace {

// What follows `program.<what> =` on the first line that assigns it, or false when none does.
bool assigned(const std::string& text, const std::string& what, std::string& rest) {
    const std::regex line("^program\\." + what + "[ \\t]*=[ \\t]*(.*)$", std::regex::multiline);
    std::smatch found;
    if (!std::regex_search(text, found, line)) return false;
    rest = found[1];
    return true;
}

// The string literal program.<what> is assigned, unquoted; empty for none or anything but a plain literal.
std::string literal(const std::string& text, const std::string& what) {
    static const std::regex quoted(R"re(^(?:'([^'\\]*)'|"([^"\\]*)")\s*(#.*)?$)re");
    std::string rest;
    std::smatch literal;
    if (!assigned(text, what, rest) || !std::regex_search(rest, literal, quoted)) return {};
    return literal[1].matched ? literal[1].str() : literal[2].str();
}

}  // namespace

std::optional<CatalogueEntry> patchLines(const std::string& moduleName, const std::string& text) {
    std::string index;
    if (!assigned(text, "index", index)) return std::nullopt;
    index = index.substr(0, index.find_first_of(" \t\r#"));
    if (index.empty() || index.size() > 3 ||
        !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(index) > ProgramInfos::INDEX_BOUNDS.max())
        return std::nullopt;
    return CatalogueEntry{std::uint32_t(ProgramInfo::BANK),
                          std::uint32_t(std::stoi(index)),
                          moduleName,
                          true,
                          ProgramNaming::bounded(literal(text, "name")),
                          ProgramNaming::bounded(literal(text, "family"))};
}
