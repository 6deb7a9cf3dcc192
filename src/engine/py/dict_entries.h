#pragma once
// A small dictionary's entries read in one go, without a call per entry, as a
// frame reads each support object's attributes. Reads Python 3.11's own layout,
// and only of a dictionary that holds its entries itself with str keys; any
// other is left to PyDict_Next. PRECONDITION: the lock is held. Allocates nothing.

#include <Python.h>

namespace DictEntries {

struct Entry {
    PyObject* key;    // borrowed
    PyObject* value;  // borrowed; null where an entry was deleted
};

// Copies dict's entries, in their order, into entries (room for most) and
// returns their count; -1 when dict is not of that kind or has more entries.
Py_ssize_t read(PyObject* dict, Entry* entries, Py_ssize_t most) noexcept;

}  // namespace DictEntries
