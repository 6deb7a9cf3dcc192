// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/cpython_private.h"

#include <cstddef>
#include <cstring>

// Python's internal headers refuse to compile without this macro. It is undefined again at once so
// that nothing after them is built as part of the core.
#define Py_BUILD_CORE 1
#include <internal/pycore_dict.h>
#undef Py_BUILD_CORE

static_assert(sizeof(CPythonPrivate::DictEntry) == sizeof(PyDictUnicodeEntry));
static_assert(offsetof(CPythonPrivate::DictEntry, key) == offsetof(PyDictUnicodeEntry, me_key));
static_assert(offsetof(CPythonPrivate::DictEntry, value) == offsetof(PyDictUnicodeEntry, me_value));

Py_ssize_t CPythonPrivate::readEntries(PyObject* dict, DictEntry* entries, Py_ssize_t most) noexcept {
    if (!PyDict_CheckExact(dict)) return -1;
    const PyDictObject* const object = reinterpret_cast<const PyDictObject*>(dict);
    // A split dictionary keeps its values apart from the keys.
    if (object->ma_values || !DK_IS_UNICODE(object->ma_keys)) return -1;
    // Deleted entries count too: three keys added and one then deleted still give 3, so callers
    // must skip null values.
    const Py_ssize_t count = object->ma_keys->dk_nentries;
    if (count > most) return -1;
    // Only pointers are copied, no references taken: they hold while the dictionary keeps its
    // objects.
    std::memcpy(entries, DK_UNICODE_ENTRIES(object->ma_keys), std::size_t(count) * sizeof *entries);
    return count;
}
