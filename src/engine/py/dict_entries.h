// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A small dictionary's entries read in one go, without a call per entry, as a
// frame reads each support object's attributes. Reads Python 3.11's own layout,
// and only of a dictionary that holds its entries itself with str keys; any
// other is left to PyDict_Next. And a dictionary's version, by which a frame
// tells that one is as it last saw it. PRECONDITION: the lock is held.
// Allocates nothing.

#include <Python.h>

#include <cstdint>

#include "py/cpython_private.h"

namespace DictEntries {

using Entry = CPythonPrivate::DictEntry;

// Copies dict's entries, in their order, into entries (room for most) and
// returns their count; -1 when dict is not of that kind or has more entries.
inline Py_ssize_t read(PyObject* dict, Entry* entries, Py_ssize_t most) noexcept {
    return CPythonPrivate::readEntries(dict, entries, most);
}

// A dictionary as it was when taken: any change to it gives it a new version,
// which no other dictionary ever has, so matches() holds only for the same
// dictionary unchanged since. The dictionary is compared, never read.
// PRECONDITION: every dictionary passed is an exact dict (take: or null, none).
class Stamp {
public:
    void take(PyObject* dict) noexcept {
        _dict = dict;
        _version = dict ? CPythonPrivate::dictVersion(dict) : 0;
    }
    void clear() noexcept { _dict = nullptr; }
    bool matches(PyObject* dict) const noexcept {
        return dict && dict == _dict && CPythonPrivate::dictVersion(dict) == _version;
    }

private:
    const PyObject* _dict = nullptr;
    std::uint64_t _version = 0;
};

}  // namespace DictEntries
