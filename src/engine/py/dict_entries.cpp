/*
 * Reads a small dictionary's entries with one memory copy instead of a call per entry. The
 * compile-time checks tie the caller's entry type to Python's own layout, and the function turns
 * away a dictionary of another kind or size before it copies, so after -1 the caller's array is
 * untouched.
 */
#include "py/dict_entries.h"

#include <cstddef>
#include <cstring>

#define Py_BUILD_CORE 1
#include <internal/pycore_dict.h>
#undef Py_BUILD_CORE

static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000, "the layout read here is Python 3.11's");
static_assert(sizeof(DictEntries::Entry) == sizeof(PyDictUnicodeEntry));
static_assert(offsetof(DictEntries::Entry, key) == offsetof(PyDictUnicodeEntry, me_key));
static_assert(offsetof(DictEntries::Entry, value) == offsetof(PyDictUnicodeEntry, me_value));

Py_ssize_t DictEntries::read(PyObject* dict, Entry* entries, Py_ssize_t most) noexcept {
    if (!PyDict_CheckExact(dict)) return -1;
    const PyDictObject* const object = reinterpret_cast<const PyDictObject*>(dict);
    // A split dictionary keeps its values apart from the keys.
    if (object->ma_values || !DK_IS_UNICODE(object->ma_keys)) return -1;
    const Py_ssize_t count = object->ma_keys->dk_nentries;
    if (count > most) return -1;
    std::memcpy(entries, DK_UNICODE_ENTRIES(object->ma_keys), std::size_t(count) * sizeof *entries);
    return count;
}
