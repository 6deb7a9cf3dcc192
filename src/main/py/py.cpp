/*
 * Wraps owned Python references with conversions and calls that leave no Python error pending:
 * failures are printed or cleared here and come back as null, a fallback number or false. The
 * number readers share numberValue and differ in how they round and saturate. All of it needs the
 * interpreter lock.
 */
#include "py/py.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>

#include "util/util.h"

TOBRELUND_LOGGER;

namespace {

// Halves round away from zero, 2.5 to 3, unlike Python's own round. A non-number gives -1, while
// NaN passes through for the callers to test.
double roundedOrNan(const PyRef& ref) {
    const auto value = ref.numberValue();
    return value ? std::round(*value) : -1.0;
}

}  // namespace

// Takes over the caller's reference. The new pointer is stored before the old object is released,
// since its destructor may run code that reaches this PyRef.
PyRef& PyRef::operator=(PyObject* ptr) {
    PyObject* old = _ptr;
    _ptr = ptr;
    Py_XDECREF(old);
    return *this;
}

PyRef& PyRef::operator=(const PyRef& that) {
    // Counting up first keeps the object alive when a PyRef is assigned to itself.
    Py_XINCREF(that._ptr);
    return *this = that._ptr;
}

PyRef PyRef::getAttr(const char* name) const {
    PyRef attr = PyObject_GetAttrString(_ptr, name);
    if (!attr) {
        // A missing attribute is an ordinary answer, null without a message; other errors are
        // printed, then also give null.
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
    // A null value means that its conversion failed; that error is still pending and is printed
    // here.
    if (!value || PyObject_SetAttrString(_ptr, name, value) < 0) {
        TOBRELUND_ERROR("Failed to set attribute: %s", name);
        printError();
    }
}

std::optional<double> PyRef::numberValue() const {
    const double value = PyFloat_AsDouble(_ptr);
    // -1.0 is both a valid number and the error mark, so only the pending error tells them apart.
    // An int too large for a double, such as 10**400, also ends here.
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
    // Compared as doubles before the cast, which would be undefined outside int's range.
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

std::uint64_t PyRef::numberRoundToUnsignedLong() const {
    const double value = roundedOrNan(*this);
    if (std::isnan(value) || value <= 0) return 0;
    // UINT64_MAX has no exact double; 2^64 is the first double past the range.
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
    // A format with one item builds the bare object, so "i" with 5 becomes (5,). For a call
    // without arguments pass "()": an empty format builds None, which would be passed on.
    if (built && !PyTuple_Check(built)) built = PyTuple_Pack(1, (PyObject*) built);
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
    // Unlike PyErr_Print, this does not end the process on a SystemExit.
    PyErr_Display(t, v, tb);
    PyErr_Clear();
}
