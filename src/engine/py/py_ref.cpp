// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/py_ref.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>

#include "util/log.h"

TOBRELUND_LOGGER("python");

namespace {

double roundedOrNan(const PyRef& ref) {
    const auto value = ref.numberValue();
    return value ? std::round(*value) : -1.0;
}

// What PyErr_Display writes for the exception, or null (with an error pending).
// It writes into a string here, never into a stream that can fail: when the
// write fails it falls back to a dump that enters through the GILState API,
// which on a thread holding a sub-interpreter's thread state waits for ever for
// the lock that the thread itself holds.
PyRef displayed(PyObject* type, PyObject* value, PyObject* traceback) {
    PyRef io = PyImport_GetModule(PyRef(PyUnicode_FromString("_io")));  // where imports may be broken
    if (!io && !PyErr_Occurred()) io = PyImport_ImportModule("_io");
    const PyRef text = io ? PyObject_CallMethod(io, "StringIO", nullptr) : nullptr;
    if (!text) return nullptr;
    const PyRef saved = Py_XNewRef(PySys_GetObject("stderr"));  // GetObject lends it
    if (PySys_SetObject("stderr", text) < 0) return nullptr;
    PyErr_Display(type, value, traceback);
    if (PySys_SetObject("stderr", saved) < 0) PyErr_Clear();  // null deletes it again
    return PyObject_CallMethod(text, "getvalue", nullptr);
}

}  // namespace

PyRef& PyRef::operator=(PyObject* ptr) {
    PyObject* old = _ptr;
    _ptr = ptr;
    Py_XDECREF(old);
    return *this;
}

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): the new reference is taken before the old one drops
PyRef& PyRef::operator=(const PyRef& that) {
    Py_XINCREF(that._ptr);
    return *this = that._ptr;
}

PyRef PyRef::getAttr(const char* name) const {
    PyRef attr = PyObject_GetAttrString(_ptr, name);
    if (!attr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            printError();
        }
    }
    return PyRef(attr.release());
}

void PyRef::setAttr(const char* name, long value) const {
    const PyRef v = PyLong_FromLong(value);
    setAttr(name, v);
}

void PyRef::setAttr(const char* name, double value) const {
    const PyRef v = PyFloat_FromDouble(value);
    setAttr(name, v);
}

void PyRef::setAttr(const char* name, const PyRef& value) const {
    if (!value || PyObject_SetAttrString(_ptr, name, value) < 0) {
        TOBRELUND_ERROR("Failed to set attribute: %s", name);
        printError();
    }
}

std::optional<double> PyRef::numberValue() const {
    const double value = PyFloat_AsDouble(_ptr);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

float PyRef::numberToFloat() const {
    const double value = numberValue().value_or(-1.0);
    // Beyond float's range the conversion itself would be undefined.
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return float(value);
}

int PyRef::numberRoundToInt() const {
    const double value = roundedOrNan(*this);
    if (std::isnan(value)) return -1;
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

std::uint64_t PyRef::numberRoundToUnsignedLong() const {
    const double value = roundedOrNan(*this);
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 0x1p64) return UINT64_MAX;
    return std::uint64_t(value);
}

bool PyRef::boolValue() const {
    const int truth = PyObject_IsTrue(_ptr);
    if (truth < 0) {
        printError();
        return false;
    }
    return truth;
}

void PyRef::callVoid(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    PyRef built = Py_VaBuildValue(format, args);
    va_end(args);
    if (built && !PyTuple_Check(built)) built = PyTuple_Pack(1, (PyObject*)built);
    if (!built) {
        printError();
        return;
    }
    const PyRef result = PyObject_Call(_ptr, built, nullptr);
    if (!result) printError();
}

PyRef PyRef::toPathBytes() const {
    PyRef bytes = PyUnicode_Check(_ptr) ? PyUnicode_EncodeFSDefault(_ptr) : nullptr;
    if (!bytes) PyErr_Clear();
    return PyRef(bytes.release());
}

void PyRef::printError() {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const PyRef t = type, v = value, tb = traceback;
    // The fetched traceback, even when Python trimmed it to nothing (its
    // import machinery's frames): the exception's own still holds them all.
    if (v) PyException_SetTraceback(v, tb ? static_cast<PyObject*>(tb) : Py_None);
    const PyRef text = displayed(t, v, tb);
    if (!text) {
        PyErr_Clear();
        TOBRELUND_ERROR("Python raised %s, which could not be printed.", v ? Py_TYPE(v)->tp_name : "an error");
        return;
    }
    // To sys.stderr, as Python would; straight to the log when that fails.
    PyObject* const stream = PySys_GetObject("stderr");  // borrowed
    if (!stream || stream == Py_None || PyFile_WriteObject(text, stream, Py_PRINT_RAW) < 0) {
        PyErr_Clear();
        Py_ssize_t size = 0;
        if (const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size)) LogQueue::write(2, utf8, std::size_t(size));
    } else if (!PyRef(PyObject_CallMethod(stream, "flush", nullptr))) {
        PyErr_Clear();
    }
    PyErr_Clear();
}
