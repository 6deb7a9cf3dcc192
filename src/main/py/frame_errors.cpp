/*
 * Reports Python exceptions raised in frames without flooding the log. install compiles the
 * printer and caches the modules' source lines; report then prints the first error of a kind in
 * full and merely counts its repeats. The counts are logged by reportRepeats, or when a new kind
 * takes over the slot. release drops the Python references that install and report collected.
 */
#include "py/frame_errors.h"

#include "py/py.h"
#include "util/logqueue.h"
#include "util/util.h"

// Part of the programs' story: the lines carry the programs' logger name.
static const Log LOG TOBRELUND_LOGGER_PRIORITY("program");

namespace {

// cache runs at load; show in frames. ast is imported here because traceback
// imports it to place its carets, and an import in a frame would read files.
constexpr const char* PRINTER = R"(
import ast, linecache, os, sys, traceback

def cache(dirs):
    prefixes = tuple(os.path.join(d, '') for d in dirs if d)
    for module in list(sys.modules.values()):
        file = getattr(module, '__file__', None)
        if isinstance(file, str) and file.endswith('.py') and file.startswith(prefixes):
            lines = linecache.getlines(file)
            entry = linecache.cache.get(file)
            if lines and entry is not None and len(entry) == 4:
                # Without a time stamp, checkcache keeps the entry and never stats the file.
                linecache.cache[file] = entry[0], None, entry[2], entry[3]

def show(exc, cache=linecache.cache, TracebackException=traceback.TracebackException):
    report = TracebackException(type(exc), exc, exc.__traceback__, lookup_lines=False)
    # A file not cached at load shows no source line for the time of the
    # printing: reading it would make the audio thread wait for the disk.
    kept = {}
    reports = [report]
    while reports:
        r = reports.pop()
        for frame in r.stack:
            entry = cache.get(frame.filename)
            if (entry is None or len(entry) == 1) and frame.filename not in kept:
                kept[frame.filename] = entry
                cache[frame.filename] = 0, None, [], frame.filename
        reports.extend(x for x in (r.__cause__, r.__context__) if x is not None)
        reports.extend(getattr(r, 'exceptions', None) or ())
    try:
        report.print()
    finally:
        for file, entry in kept.items():
            if entry is None:
                cache.pop(file, None)
            else:
                cache[file] = entry
)";

const char* typeName(PyObject* type) { return reinterpret_cast<PyTypeObject*>(type)->tp_name; }

}  // namespace

// Call it after the modules are imported: cache walks sys.modules once, so a module imported later
// is not covered.
void FrameErrors::install(const std::vector<std::string>& dirs) {
    const PyRef globals = PyDict_New();
    if (!globals || PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0 ||
        !PyRef(PyRun_String(PRINTER, Py_file_input, globals, globals)))
        return PyRef::printError();
    PyObject* const show = PyDict_GetItemString(globals, "show");  // borrowed
    // Stored before cache is called, so tracebacks can still be printed when the caching fails.
    // The dictionary's reference is only borrowed, hence a new one.
    if (show) _show = Py_NewRef(show);
    const PyRef list = PyList_New(0);
    for (const std::string& dir : dirs) {
        // Decoded the way Python decodes file names, so that the prefixes can match __file__ even
        // for bytes that are not valid UTF-8.
        const PyRef entry = PyUnicode_DecodeFSDefaultAndSize(dir.data(), Py_ssize_t(dir.size()));
        if (!list || !entry || PyList_Append(list, entry) < 0) return PyRef::printError();
    }
    PyObject* const cache = PyDict_GetItemString(globals, "cache");  // borrowed
    if (!list || !cache || !PyRef(PyObject_CallOneArg(cache, list))) PyRef::printError();
}

// Needs the interpreter that owns these objects to be still alive. Counted repeats must be logged
// before this, because their text is read from the type and code dropped here.
void FrameErrors::release() {
    Py_CLEAR(_show);
    for (Kind& kind : _kinds) {
        Py_CLEAR(kind.type);
        Py_CLEAR(kind.code);
    }
}

void FrameErrors::report() {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // The fetched value may be missing or a bare argument; normalizing makes it an exception
    // instance, which show needs.
    PyErr_NormalizeException(&type, &value, &traceback);
    const PyRef t = type, v = value, tb = traceback;
    if (!t) return;
    // The fetched traceback, even when Python trimmed it: the exception's own may lack it.
    if (v) PyException_SetTraceback(v, tb ? static_cast<PyObject*>(tb) : Py_None);
    PyRef code = nullptr;
    int line = 0;
    if (tb && PyTraceBack_Check(tb)) {
        auto* innermost = reinterpret_cast<PyTracebackObject*>(static_cast<PyObject*>(tb));
        while (innermost->tb_next) innermost = innermost->tb_next;
        code = reinterpret_cast<PyObject*>(PyFrame_GetCode(innermost->tb_frame));
        line = innermost->tb_lineno;
    }
    // A kind is the type, code object and line; the message is ignored. A ValueError raised 50
    // times on one line prints once and leaves repeats at 49. Comparing addresses is sound because
    // the slot's own references keep both objects alive, so neither address can be reused.
    for (Kind& kind : _kinds) {
        if (kind.type == t && kind.code == code && kind.line == line) {
            ++kind.repeats;
            return;
        }
    }
    Kind* slot = nullptr;
    for (Kind& kind : _kinds)
        if (!slot && !kind.type) slot = &kind;
    // With every slot taken, they are replaced in turn, the index wrapping from KINDS - 1 to 0.
    // The old kind's repeats are logged first, while its type and code still exist, and both
    // references are dropped before the slot is overwritten.
    if (!slot) {
        slot = &_kinds[_oldest];
        _oldest = (_oldest + 1) % KINDS;
        reportRepeats(*slot);
        Py_CLEAR(slot->type);
        Py_CLEAR(slot->code);
    }
    *slot = Kind{Py_NewRef(t), code.release(), line, 0};
    print(t, v);
}

// Logs each error, without counting repeats. A ValueError("x") with what "import" ends as "import:
// ValueError: x"; with an empty message the second colon goes too.
void FrameErrors::reportInOneLine(const char* what) {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const PyRef t = type, v = value, tb = traceback;
    const PyRef text = v ? PyObject_Str(v) : nullptr;
    const char* message = text ? PyUnicode_AsUTF8(text) : nullptr;
    if (!message) message = "";
    // Making the text can itself raise, in str() or in the UTF-8 conversion; that error must not
    // stay pending.
    PyErr_Clear();
    TOBRELUND_RT_WARN("[%s] %s: %s%s%s", _program, what, t ? typeName(t) : "error", *message ? ": " : "", message);
}

void FrameErrors::reportRepeats() {
    for (Kind& kind : _kinds) reportRepeats(kind);
}

void FrameErrors::print(PyObject* type, PyObject* value) {
    // show returns None on success, which is still a non-null object; null means it raised. Then,
    // or without a printer, one plain line stands in for the traceback.
    if (_show && value && PyRef(PyObject_CallOneArg(_show, value))) return;
    PyErr_Clear();
    TOBRELUND_RT_WARN("[%s] %s raised in a frame: its traceback could not be printed.", _program, typeName(type));
}

void FrameErrors::reportRepeats(Kind& kind) {
    if (!kind.repeats) return;
    const char* const times = kind.repeats == 1 ? "time" : "times";
    if (kind.code) {
        const char* function = PyUnicode_AsUTF8(reinterpret_cast<PyCodeObject*>(kind.code)->co_name);
        if (!function) {
            PyErr_Clear();
            function = "?";
        }
        TOBRELUND_RT_WARN("[%s] The same error was raised %lu more %s: %s, line %d, in %s.", _program, kind.repeats,
                          times, typeName(kind.type), kind.line, function);
    } else {
        TOBRELUND_RT_WARN("[%s] The same error was raised %lu more %s: %s.", _program, kind.repeats, times,
                          typeName(kind.type));
    }
    // Only the count restarts. The kind stays known, so its next error is counted again instead of
    // printed in full.
    kind.repeats = 0;
}
