// SPDX-License-Identifier: GPL-2.0-or-later
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Writes Json values as compact text and reads such text back. dump walks a value recursively and
// appends to a single string, while parse runs a recursive-descent Parser whose methods share one
// index, each picking up where the last stopped. Malformed input ends in a JsonError that names
// the character reached. This shared null is what const lookups return for a missing member, so
// they can hand out a reference without changing the object.
const Json NULL_JSON;

void dumpString(const std::string& s, std::string& out) {
    out += '"';
    // Unsigned, because the bytes of UTF-8 text from 0x80 up would be negative in a signed char
    // and fall into the control-character branch. As it is they pass through unchanged.
    for (unsigned char c : s) {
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
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

void dumpValue(const Json& v, std::string& out) {
    if (v.isNull()) {
        out += "null";
    } else if (v.isBool()) {
        out += v.boolean() ? "true" : "false";
    } else if (v.isNumber()) {
        const double n = v.number();
        // JSON has no form for infinity or NaN.
        if (!std::isfinite(n)) {
            out += "null";
        } else if (n == std::floor(n) && std::fabs(n) < 1e15) {
            // Whole numbers are written without point or exponent, 3.0 as 3. The bound keeps the
            // cast within long long and the value among those a double holds exactly.
            out += std::to_string((long long)n);
        } else {
            char text[32];
            // Nine significant digits: 0.1 + 0.2 comes out as 0.3, and 1e15, just past the bound
            // above, as 1e+15.
            std::snprintf(text, sizeof text, "%.9g", n);
            out += text;
        }
    } else if (v.isString()) {
        dumpString(v.string(), out);
    } else if (v.isArray()) {
        out += '[';
        bool first = true;
        for (const Json& item : v.array()) {
            if (!first) out += ',';
            first = false;
            dumpValue(item, out);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.object()) {
            if (!first) out += ',';
            first = false;
            dumpString(key, out);
            out += ':';
            dumpValue(item, out);
        }
        out += '}';
    }
}

// The lead byte tells the sequence's length and takes the top bits; the bytes after it take six
// bits apiece. U+00E9 becomes 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
void appendUtf8(unsigned code, std::string& out) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | code >> 6);
        out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += char(0xe0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3f));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xf0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3f));
        out += char(0x80 | (code >> 6 & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

class Parser {
public:
    explicit Parser(const std::string& text) : _s(text) {}

    Json whole() {
        Json v = value(0);
        space();
        // Space around the value is fine, but a second value, as in "1 2", is refused.
        if (_i != _s.size()) fail("text after the value");
        return v;
    }

private:
    // Bounds the recursion, so deeply nested input gets an error instead of using up the stack.
    // The outermost value has depth 0, and a value inside more than 64 containers is refused.
    static constexpr int MAX_DEPTH = 64;

    [[noreturn]] void fail(const char* what) const {
        throw JsonError(std::string("not JSON: ") + what + " at character " + std::to_string(_i));
    }
    void space() {
        while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r')) ++_i;
    }
    bool literal(const char* word) {
        const std::string w(word);
        // Moves the index only on a match. It does not look past the word: "trueish" matches true,
        // and the caller then refuses the rest.
        if (_s.compare(_i, w.size(), w) != 0) return false;
        _i += w.size();
        return true;
    }
    Json value(int depth) {
        if (depth > MAX_DEPTH) fail("nested too deep");
        space();
        if (_i >= _s.size()) fail("unexpected end");
        // The first character decides the kind and is not consumed here; object, array and string
        // skip it themselves. What matches nothing goes to number, which reports it.
        const char c = _s[_i];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Json(string());
        if (literal("true")) return Json(true);
        if (literal("false")) return Json(false);
        if (literal("null")) return Json();
        return number();
    }
    Json object(int depth) {
        ++_i;
        Json::Object o;
        space();
        // The empty object is settled before the loop, which insists on a member name. That is
        // also why a comma right before the closing brace is refused.
        if (_i < _s.size() && _s[_i] == '}') {
            ++_i;
            return Json(std::move(o));
        }
        for (;;) {
            space();
            if (_i >= _s.size() || _s[_i] != '"') fail("expected a member name");
            std::string key = string();
            space();
            if (_i >= _s.size() || _s[_i] != ':') fail("expected ':'");
            ++_i;
            // When a name comes twice the later value wins: {"a":1,"a":2} gives 2.
            o[key] = value(depth + 1);
            space();
            if (_i < _s.size() && _s[_i] == ',') {
                ++_i;
                continue;
            }
            if (_i < _s.size() && _s[_i] == '}') {
                ++_i;
                return Json(std::move(o));
            }
            fail("expected ',' or '}'");
        }
    }
    Json array(int depth) {
        ++_i;
        Json::Array a;
        space();
        if (_i < _s.size() && _s[_i] == ']') {
            ++_i;
            return Json(std::move(a));
        }
        for (;;) {
            // A closing bracket cannot start a value, so [1,] fails here, and the empty array had
            // to be handled above.
            a.push_back(value(depth + 1));
            space();
            if (_i < _s.size() && _s[_i] == ',') {
                ++_i;
                continue;
            }
            if (_i < _s.size() && _s[_i] == ']') {
                ++_i;
                return Json(std::move(a));
            }
            fail("expected ',' or ']'");
        }
    }
    unsigned hex4() {
        // Checked once for all four digits, so the loop can read without a test of its own.
        if (_i + 4 > _s.size()) fail("short \\u escape");
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = _s[_i++];
            // Each digit pushes the earlier ones up by four bits: 00e9 goes through 0, 0, 0xe and
            // 0xe9.
            code <<= 4;
            if (h >= '0' && h <= '9') code |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') code |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= unsigned(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return code;
    }
    std::string string() {
        // Skips the opening quote, which the callers have already seen.
        ++_i;
        std::string out;
        for (;;) {
            if (_i >= _s.size()) fail("unterminated string");
            // Unsigned for the same reason as in dumpString: bytes of UTF-8 text must not look
            // like control characters.
            const unsigned char c = (unsigned char)_s[_i++];
            if (c == '"') return out;
            if (c < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (_i >= _s.size()) fail("unterminated string");
            const char e = _s[_i++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xd800 && code < 0xdc00 && _s.compare(_i, 2, "\\u") == 0) {
                        _i += 2;
                        const unsigned low = hex4();
                        if (low < 0xdc00 || low >= 0xe000) fail("bad surrogate pair");
                        // Either half carries ten bits. D83D and DE00 give 0x10000 + (0x3d << 10)
                        // + 0x200 = 0x1f600, which appendUtf8 writes as four bytes.
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    }
                    appendUtf8(code, out);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }
    Json number() {
        const size_t start = _i;
        if (_i < _s.size() && _s[_i] == '-') ++_i;
        while (_i < _s.size() && ((_s[_i] >= '0' && _s[_i] <= '9') || _s[_i] == '.' || _s[_i] == 'e' || _s[_i] == 'E' ||
                                  _s[_i] == '+' || _s[_i] == '-'))
            ++_i;
        if (_i == start) fail("unexpected character");
        // Cut out so that strtod sees just these characters; in 0x10 it would otherwise read on
        // past the 0 and accept a hexadecimal number.
        const std::string text = _s.substr(start, _i - start);
        char* end = nullptr;
        const double n = std::strtod(text.c_str(), &end);
        // strtod judges the form: "1-2" leaves "-2" unread and a lone "-" is not converted at all,
        // so both are refused. 1e999 overflows to infinity and is refused as well.
        if (*end || !std::isfinite(n)) fail("bad number");
        return Json(n);
    }

    // A reference, not a copy: the text must outlive the parser, as it does in Json::parse.
    const std::string& _s;
    size_t _i = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // Asking a value that is no object also gives null, so lookups can be chained without testing
    // each step.
    if (!isObject()) return NULL_JSON;
    const auto it = object().find(key);
    return it == object().end() ? NULL_JSON : it->second;
}

Json& Json::operator[](const std::string& key) {
    // A null value turns into an object on first use, so a fresh Json can be filled by assignment.
    // Unlike the const lookup, this one adds a missing member, as null until it is assigned.
    if (isNull()) _v = Object();
    return object()[key];
}

std::string Json::dump() const {
    std::string out;
    dumpValue(*this, out);
    return out;
}

Json Json::parse(const std::string& text) { return Parser(text).whole(); }
