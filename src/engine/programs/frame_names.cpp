// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/frame_names.h"

#include "py/cpython_private.h"
#include "py/py_ref.h"

const char* const FrameNames::TEXTS[] = {
    nullptr,       "note",      "chip",     "A",         "on",          "off",
    "freq",        "velocity",  "onframe",  "offframe",  "alpha",       "beta",
    "key",         "bend",      "mod",      "pressure",  "envshape",    "envshapechanged",
    "index",       "level",     "toneflag", "noiseflag", "levelmode",   "toneperiod",
    "noiseperiod", "envperiod", "desc_saw", "desc_hold", "desc_tri",    "desc_flip",
    "asc_saw",     "asc_hold",  "asc_tri",  "asc_flip",  "__getattr__",
};

static_assert(sizeof FrameNames::TEXTS / sizeof *FrameNames::TEXTS == FrameNames::NAME_COUNT);
static_assert(FrameNames::NAME_COUNT <= 64, "one report bit per name");

namespace {

// Frames read and write the support objects' attributes through their
// dictionaries, and the first look at one makes a split dictionary of the
// object's attributes, on which Python 3.11 specialises none of the patch's
// own attribute accesses (A.level = ..., note.onframe). A dictionary of the
// object's own, made before that look, keeps them specialised.
void giveOwnDictionary(PyObject* object) {
    PyObject** const slot = CPythonPrivate::dictSlot(object);
    if (!slot) return;
    if (*slot && (!PyDict_CheckExact(*slot) || !CPythonPrivate::isSplit(*slot))) return;
    const PyRef own = PyDict_New();
    if (!own || (*slot && PyDict_Update(own, *slot) < 0) || PyObject_GenericSetDict(object, own, nullptr) < 0)
        PyErr_Clear();  // the frames work as well with the dictionary there was, only slower
}

}  // namespace

bool FrameNames::make(const char* moduleName) {
    names[MODULE] = PyUnicode_DecodeFSDefault(moduleName);
    if (!names[MODULE]) return false;
    for (unsigned i = MODULE + 1; i < NAME_COUNT; ++i)
        if (!(names[i] = PyUnicode_InternFromString(TEXTS[i]))) return false;
    return (zero = PyLong_FromLong(0));
}

void FrameNames::recordSupportType(Support which, PyObject* object) {
    if (!object) return;
    giveOwnDictionary(object);
    PyTypeObject* const type = Py_TYPE(object);
    SupportType& entry = support[which];
    for (unsigned name = FREQ; name < NAME_COUNT; ++name) {
        // Looking gives the type its version tag, when it can have one.
        PyObject* const attribute = CPythonPrivate::typeLookup(type, names[name]);  // borrowed
        if (!attribute || !Py_TYPE(attribute)->tp_descr_set) entry.plain |= bit(name);
        if (!attribute) entry.none |= bit(name);
    }
    if (!CPythonPrivate::typeVersion(type, &entry.version)) return;
    entry.type = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

void FrameNames::release() {
    for (SupportType& entry : support) Py_CLEAR(entry.type);
    Py_CLEAR(zero);
    for (PyObject*& name : names) Py_CLEAR(name);
}
