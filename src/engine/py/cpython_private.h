// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Everything this code reads of CPython beyond its public interface: private
// functions, struct fields and layouts that Python 3.11 has and later versions
// change or remove. Moving to another Python means rewriting this file (and
// its source) alone; everything else calls the small functions below.
// PRECONDITION for all of them: the interpreter lock is held.

#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "CPython's private interface is read here as Python 3.11 has it"
#endif

namespace CPythonPrivate {

// A sub-interpreter of its own, isolated from threads and fork when isolated.
inline PyThreadState* newInterpreter(bool isolated) noexcept { return _Py_NewInterpreter(isolated ? 1 : 0); }

// The thread's recursion depth, as Python counts it.
inline int recursionDepth(const PyThreadState* state) noexcept {
    return state->recursion_limit - state->recursion_remaining;
}

// Where object keeps its instance dictionary (the slot may hold null), or null where it has none.
inline PyObject** dictSlot(PyObject* object) noexcept { return _PyObject_GetDictPtr(object); }

// Whether an exact dict keeps its values apart from its keys, as a split (shared-key) dictionary does.
inline bool isSplit(PyObject* dict) noexcept { return reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr; }

// A version that any change to an exact dict renews and no other dictionary ever had.
inline std::uint64_t dictVersion(PyObject* dict) noexcept {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

// The attribute name along type's method resolution order (borrowed), or null, raising
// nothing; looking gives the type a version tag where it can have one.
inline PyObject* typeLookup(PyTypeObject* type, PyObject* name) noexcept { return _PyType_Lookup(type, name); }

// Whether type has a valid version tag (any change to the type takes it away), and then which.
inline bool typeVersion(PyTypeObject* type, unsigned int* version) noexcept {
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return false;
    *version = type->tp_version_tag;
    return true;
}

// owner.name into *found (a new reference), or null without an error where there is no such
// attribute; -1 with the error pending where looking raised otherwise.
inline int lookupAttr(PyObject* owner, PyObject* name, PyObject** found) noexcept {
    return _PyObject_LookupAttr(owner, name, found);
}

// Whether an exact int is zero, told from its size without a call.
inline bool longIsZero(PyObject* exactInt) noexcept { return Py_SIZE(exactInt) == 0; }

// A dictionary entry as Python 3.11 lays out those of a dictionary with str keys only.
struct DictEntry {
    PyObject* key;    // borrowed
    PyObject* value;  // borrowed; null where an entry was deleted
};

// Copies the entries of an exact dict that holds them itself with str keys only, in their
// order, into entries (room for most), and returns their count; -1 when dict is not of that
// kind or has more entries. Allocates nothing.
Py_ssize_t readEntries(PyObject* dict, DictEntry* entries, Py_ssize_t most) noexcept;

}  // namespace CPythonPrivate
