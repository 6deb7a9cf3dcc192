// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/register_names.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <string_view>

#include "programs/catalogue.h"
#include "py/cpython_private.h"
#include "util/log.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("program");

namespace {

struct Register {
    RegisterNames::Owner owner;
    const char* name;  // as a patch writes it
    const char* full;  // as a line shows it
};

// What the frame reads and writes; helpers such as chip.envfreq are the types' own attributes.
constexpr Register REGISTERS[] = {
    {RegisterNames::CHANNEL, "level", "A.level"},
    {RegisterNames::CHANNEL, "toneflag", "A.toneflag"},
    {RegisterNames::CHANNEL, "noiseflag", "A.noiseflag"},
    {RegisterNames::CHANNEL, "levelmode", "A.levelmode"},
    {RegisterNames::CHANNEL, "toneperiod", "A.toneperiod"},
    {RegisterNames::CHIP, "noiseperiod", "chip.noiseperiod"},
    {RegisterNames::CHIP, "envshape", "chip.envshape"},
    {RegisterNames::CHIP, "envperiod", "chip.envperiod"},
    {RegisterNames::CHIP, "envshapechanged", "chip.envshapechanged"},
};

// Words for a register that no spelling distance leads to.
constexpr std::pair<const char*, const char*> SYNONYMS[] = {
    {"volume", "A.level"},       {"vol", "A.level"},         {"amplitude", "A.level"}, {"amp", "A.level"},
    {"gain", "A.level"},         {"loudness", "A.level"},    {"tone", "A.toneflag"},   {"noise", "A.noiseflag"},
    {"envelope", "A.levelmode"}, {"pitch", "A.toneperiod"},  {"freq", "A.toneperiod"}, {"frequency", "A.toneperiod"},
    {"period", "A.toneperiod"},  {"shape", "chip.envshape"},
};

constexpr const char* OWNER_TEXTS[RegisterNames::OWNERS] = {"A", "chip"};

// Names longer than this get no suggestion: nothing close is that long.
constexpr std::size_t LONGEST = 32;

// ASCII only: a name's other bytes never match a register's letters.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Edits (insert, delete, replace, swap two neighbours) from a to b, ignoring case.
// Neither may be longer than LONGEST.
std::size_t distance(std::string_view a, std::string_view b) {
    assert(a.size() <= LONGEST && b.size() <= LONGEST);
    std::size_t rows[3][LONGEST + 1];  // the two rows before the current one, and it
    for (std::size_t j = 0; j <= b.size(); ++j) rows[1][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t* const row = rows[(i + 1) % 3];
        const std::size_t* const above = rows[i % 3];
        const std::size_t* const twoAbove = rows[(i + 2) % 3];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const char x = lower(a[i - 1]), y = lower(b[j - 1]);
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (x != y)});
            if (i > 1 && j > 1 && x == lower(b[j - 2]) && lower(a[i - 2]) == y)
                row[j] = std::min(row[j], twoAbove[j - 2] + 1);
        }
    }
    return rows[(a.size() + 1) % 3][b.size()];
}

bool isRegister(RegisterNames::Owner owner, const char* name) {
    return std::any_of(std::begin(REGISTERS), std::end(REGISTERS),
                       [&](const Register& r) { return r.owner == owner && !std::strcmp(r.name, name); });
}

}  // namespace

const char* closestRegister(RegisterNames::Owner owner, const char* name) {
    const std::string_view word(name);
    for (const auto& [synonym, full] : SYNONYMS)
        if (sameLetters(word, synonym)) return full;
    if (word.size() > LONGEST) return nullptr;
    // A short word is one slip from anything: allow one edit up to four letters, two beyond.
    std::size_t best = word.size() <= 4 ? 1 : 2;
    const char* found = nullptr;
    for (const bool own : {true, false})
        for (const Register& r : REGISTERS) {
            if ((r.owner == owner) != own) continue;
            if (const std::size_t d = distance(word, r.name); d < best || (d == best && !found)) {
                best = d;
                found = r.full;
            }
        }
    return found;
}

void RegisterNames::check(PyObject* channel, PyObject* chip) {
    if (channel) check(CHANNEL, channel);
    if (chip) check(CHIP, chip);
}

void RegisterNames::check(Owner owner, PyObject* object) {
    PyObject** const dictSlot = CPythonPrivate::dictSlot(object);
    PyObject* const dict = dictSlot ? *dictSlot : nullptr;  // borrowed
    if (!dict || !PyDict_Check(dict)) return;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    const bool grew = size > _sizes[owner];
    _sizes[owner] = size;
    if (!grew) return;
    Py_ssize_t at = 0;
    PyObject *key, *value;  // borrowed
    while (PyDict_Next(dict, &at, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        const char* const name = PyUnicode_AsUTF8(key);
        if (!name) {
            PyErr_Clear();
            continue;
        }
        // Underscored names are a patch's own business; the types' attributes are their helpers.
        if (name[0] == '_' || isRegister(owner, name) || CPythonPrivate::typeLookup(Py_TYPE(object), key)) continue;
        if (!firstTime(owner, key)) continue;
        if (const char* const closest = closestRegister(owner, name))
            TOBRELUND_RT_WARN("[%s] %s.%s is not a register of %s; did you mean %s?", _program, OWNER_TEXTS[owner],
                              name, OWNER_TEXTS[owner], closest);
        else
            TOBRELUND_RT_WARN("[%s] %s.%s is not a register of %s.", _program, OWNER_TEXTS[owner], name,
                              OWNER_TEXTS[owner]);
    }
}

bool RegisterNames::firstTime(Owner owner, PyObject* name) {
    const Py_hash_t hash = PyObject_Hash(name);  // a str's is cached after the first time
    if (hash == -1) {
        PyErr_Clear();
        return false;
    }
    const Py_uhash_t mark = Py_uhash_t(hash) * 2 + owner;  // A.x and chip.x are different names; wraps
    const auto end = _reported.begin() + _reportedCount;
    if (std::find(_reported.begin(), end, mark) != end || _reportedCount == REMEMBERED) return false;
    _reported[_reportedCount++] = mark;
    return true;
}

bool RegisterNames::shapeIndex(PyObject* shape, PyObject* index, int& value) {
    int overflow = 0;
    const long number = index && PyLong_CheckExact(index) ? PyLong_AsLongAndOverflow(index, &overflow) : 0;
    if (number >= 8 && number <= 15 && !overflow) {
        value = int(number);
        return true;
    }
    PyErr_Clear();
    if (!_shapeReported) {
        _shapeReported = true;
        TOBRELUND_RT_WARN(
            "[%s] chip.envshape takes one of desc_saw, desc_hold, desc_tri, desc_flip, asc_saw, "
            "asc_hold, asc_tri, asc_flip, not a %s: the envelope keeps its shape.",
            _program, Py_TYPE(shape)->tp_name);
    }
    return false;
}
