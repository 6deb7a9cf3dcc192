// SPDX-License-Identifier: GPL-2.0-or-later
#include "lv2/presets_turtle.h"

#include <cstdio>
#include <set>

namespace {

// text as part of a URI: the unreserved characters as they are, every other byte as %XX.
std::string uriPart(std::string_view text) {
    // Works on bytes, not characters, so each byte of a multi-byte character is escaped
    // separately: "Pads/é" in UTF-8 becomes "Pads%2F%C3%A9".
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and print as eight hex
        // digits; the cast keeps it within 0 to 255, hence two digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            // Room for the percent sign, two digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        }
    }
    return out;
}

// text as a Turtle string literal, quotes included.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Turtle forbids a raw quote, backslash or line break inside a single-quoted-line literal;
        // other bytes, UTF-8 included, pass unchanged.
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
                break;
        }
    }
    return out + "\"";
}

std::string bankUri(std::string_view family) { return "urn:tobrelund:bank:" + uriPart(family); }

// Starts both texts so that each parses alone. Turtle allows a prefix to be declared again, so the
// manifest text may follow one that already has these.
const char PREFIXES[] =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

}  // namespace

// Only the module is escaped; presetPrefix goes in as given and must already be valid in a URI.
std::string presetUri(std::string_view presetPrefix, std::string_view module) {
    return std::string(presetPrefix) + uriPart(module);
}

std::string moduleStateKey(std::string_view pluginUri) { return std::string(pluginUri) + "#module"; }

PresetTurtle presetTurtle(const Catalogue& entries, std::string_view pluginUri, std::string_view presetPrefix) {
    PresetTurtle out{PREFIXES, PREFIXES};
    const std::string plugin = "<" + std::string(pluginUri) + ">";
    std::set<std::string> banks;
    // A family is declared once, at its first module: insert().second is false for repeats.
    // Placeholders are ruled out before the insert, so they can't use up a family's turn.
    for (const CatalogueEntry& entry : entries)
        if (entry.module && !entry.family.empty() && banks.insert(entry.family).second)
            out.presets += "\n<" + bankUri(entry.family) + ">\n    a pset:Bank ;\n    rdfs:label " +
                           literal(entry.family) + " .\n";
    for (const CatalogueEntry& entry : entries) {
        if (!entry.module) continue;
        // Built from the module name, not the shown label, so relabelling a preset keeps its URI.
        const std::string uri = "<" + presetUri(presetPrefix, entry.name) + ">";
        // Hosts read the label and bank from the manifest without loading the presets' file.
        std::string head = "\n" + uri + "\n    a pset:Preset ;\n    lv2:appliesTo " + plugin + " ;\n    rdfs:label " +
                           literal(entry.shown()) + " ;\n";
        if (!entry.family.empty()) head += "    pset:bank <" + bankUri(entry.family) + "> ;\n";
        // head ends with a semicolon, its subject still open; the manifest and presets endings
        // each add a last property and the closing full stop.
        out.manifest += head + "    rdfs:seeAlso <presets.ttl> .\n";
        // The state carries the unescaped module name, the form moduleEntry compares, not the
        // URI's.
        out.presets += head + "    state:state [\n        <" + moduleStateKey(pluginUri) + "> " + literal(entry.name) +
                       "\n    ] .\n";
    }
    return out;
}
