// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/frame_errors.h"

#include "py/compiled_source.h"
#include "py/py_ref.h"
#include "util/log.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("program");

namespace {

// cache runs at load, show in frames. The layout is Python's own; the printer
// is written here rather than taken from the traceback module, which would
// bring some thirty modules (about 1 MB) into every program's sub-interpreter
// and whose line cache reads source files when asked for a line. Nor does it
// import os (seven modules, a millisecond and some 180 KiB a program).
constinit const CompiledSource PRINTER(R"(
import sys

lines = {}  # file name: its lines when the program loaded

def cache(dirs):
    prefixes = tuple(d if d.endswith('/') else d + '/' for d in dirs if d)
    for module in list(sys.modules.values()):
        file = getattr(module, '__file__', None)
        if isinstance(file, str) and file.endswith('.py') and file.startswith(prefixes):
            try:
                with open(file, 'rb') as source:
                    lines[file] = source.read().decode('utf-8', 'replace').splitlines()
            except OSError:
                pass

def entry(file, line, name, out):
    out.append(f'  File "{file}", line {line}, in {name}\n')
    source = lines.get(file)
    if source and isinstance(line, int) and 0 < line <= len(source) and source[line - 1].strip():
        out.append(f'    {source[line - 1].strip()}\n')

def describe(exc, out, seen):
    seen.add(id(exc))
    cause, context = exc.__cause__, exc.__context__
    if cause is not None and id(cause) not in seen:
        describe(cause, out, seen)
        out.append('\nThe above exception was the direct cause of the following exception:\n\n')
    elif context is not None and not exc.__suppress_context__ and id(context) not in seen:
        describe(context, out, seen)
        out.append('\nDuring handling of the above exception, another exception occurred:\n\n')
    tb = exc.__traceback__
    if tb is not None:
        out.append('Traceback (most recent call last):\n')
    last, count = None, 0
    while tb is not None:
        code = tb.tb_frame.f_code
        this = code.co_filename, tb.tb_lineno, code.co_name
        tb = tb.tb_next
        if this != last:
            repeated(count, out)
            last, count = this, 0
        count += 1
        if count <= 3:
            entry(*this, out)
    repeated(count, out)
    kind = type(exc)
    name = kind.__qualname__
    if kind.__module__ not in ('__main__', 'builtins'):
        name = f'{kind.__module__}.{name}'
    try:
        text = str(exc)
    except Exception:
        text = '<exception str() failed>'
    out.append(f'{name}: {text}\n' if text else f'{name}\n')
    notes = exc.__dict__.get('__notes__') if hasattr(exc, '__dict__') else None
    if isinstance(notes, (list, tuple)):
        out.extend(f'{note}\n' for note in notes)

def repeated(count, out):
    # Deep recursion prints a line, not a thousand.
    if count > 3:
        out.append(f'  [Previous line repeated {count - 3} more time{"s" if count > 4 else ""}]\n')

def show(exc):
    out = []
    describe(exc, out, set())
    sys.stderr.write(''.join(out))
)");

// The text belongs to the type, so the caller needs a reference to the type for as long as it uses
// the name.
const char* typeName(PyObject* type) { return reinterpret_cast<PyTypeObject*>(type)->tp_name; }

}  // namespace

// Runs the printer's source in a dictionary of its own, keeps its show function for print(), then
// has cache() read the modules' sources under dirs. A failure is printed and ends the work, but a
// show already taken stays: errors are then still printed, if without their source lines.
void FrameErrors::install(const std::vector<std::string>& dirs) {
    const PyRef globals = PyDict_New();
    if (!globals || !PyRef(PRINTER.run(globals))) return PyRef::printError();
    PyObject* const show = PyDict_GetItemString(globals, "show");  // borrowed
    // globals is released on return, yet show keeps working: a Python function holds its module
    // dictionary, and with it lines, describe and entry.
    if (show) _show = Py_NewRef(show);
    const PyRef list = PyList_New(0);
    for (const std::string& dir : dirs) {
        // Decoded as Python decodes file names, since cache() compares these strings with each
        // module's __file__.
        const PyRef entry = PyUnicode_DecodeFSDefaultAndSize(dir.data(), Py_ssize_t(dir.size()));
        if (!list || !entry || PyList_Append(list, entry) < 0) return PyRef::printError();
    }
    PyObject* const cache = PyDict_GetItemString(globals, "cache");  // borrowed
    if (!list || !cache || !PyRef(PyObject_CallOneArg(cache, list))) PyRef::printError();
}

// Needs the lock and the sub-interpreter the objects belong to. Counts still waiting must go
// through reportRepeats() first: they are not reset here, and their line needs the type that is
// dropped.
void FrameErrors::release() {
    Py_CLEAR(_show);
    for (Kind& kind : _kinds) {
        Py_CLEAR(kind.type);
        Py_CLEAR(kind.code);
    }
}

// Prints an error in full the first time and only counts it after that. A kind is the exception's
// type with the code object and line that raised it: a ValueError from the same line in 500 frames
// gives one traceback and a count of 499, as long as its slot is kept and no report comes between.
void FrameErrors::report() {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // PyRef takes over the fetched references only now, because normalising may have replaced
    // them.
    const PyRef t = type, v = value, tb = traceback;
    if (!t) return;
    // The fetched traceback, even when Python trimmed it: the exception's own may lack it.
    if (v) PyException_SetTraceback(v, tb ? static_cast<PyObject*>(tb) : Py_None);
    PyRef code = nullptr;
    int line = 0;
    if (tb && PyTraceBack_Check(tb)) {
        // tb_next leads from the outermost call towards the raise, so the last entry is where the
        // error arose. One failing line reached through two callers is therefore one kind.
        auto* innermost = reinterpret_cast<PyTracebackObject*>(static_cast<PyObject*>(tb));
        while (innermost->tb_next) innermost = innermost->tb_next;
        code = reinterpret_cast<PyObject*>(PyFrame_GetCode(innermost->tb_frame));
        line = innermost->tb_lineno;
    }
    for (Kind& kind : _kinds) {
        if (kind.type == t && kind.code == code && kind.line == line) {
            ++kind.repeats;
            return;
        }
    }
    Kind* slot = nullptr;
    for (Kind& kind : _kinds)
        if (!slot && !kind.type) slot = &kind;
    // With every slot taken, they give way in turn, the index wrapping to 0 after KINDS - 1. The
    // old kind's repeats are logged before its type and code are dropped, as the line names both.
    if (!slot) {
        slot = &_kinds[_oldest];
        _oldest = (_oldest + 1) % KINDS;
        reportRepeats(*slot);
        Py_CLEAR(slot->type);
        Py_CLEAR(slot->code);
    }
    *slot = Kind{Py_NewRef(t), code.release(), line, 0};
    // Comes after the slot is filled, so an error whose printing fails is still remembered and
    // next time only counted.
    print(t, v);
}

// Takes the pending error and logs its type and text without a traceback. It does not touch the
// remembered kinds, so an error that recurs is logged at each call.
void FrameErrors::reportInOneLine(const char* what) {
    if (!PyErr_Occurred()) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const PyRef t = type, v = value, tb = traceback;
    const PyRef text = v ? PyObject_Str(v) : nullptr;
    // The characters belong to text, which therefore has to live until the line is logged. When
    // str() raises or its result has no UTF-8 form, the line carries the type alone and the second
    // error is cleared.
    const char* message = text ? PyUnicode_AsUTF8(text) : nullptr;
    if (!message) message = "";
    PyErr_Clear();
    TOBRELUND_RT_WARN("[%s] %s: %s%s%s", _program, what, t ? typeName(t) : "error", *message ? ": " : "", message);
}

void FrameErrors::reportRepeats() {
    // The kinds stay remembered, so an error that goes on after this is counted further rather
    // than printed in full again.
    for (Kind& kind : _kinds) reportRepeats(kind);
}

// show receives only the exception, so the traceback must already be attached to it, as report()
// does. Without a printer or a value, or when show itself raises, one plain line stands in.
void FrameErrors::print(PyObject* type, PyObject* value) {
    if (_show && value && PyRef(PyObject_CallOneArg(_show, value))) return;
    PyErr_Clear();
    TOBRELUND_RT_WARN("[%s] %s raised in a frame: its traceback could not be printed.", _program, typeName(type));
}

void FrameErrors::reportRepeats(Kind& kind) {
    // This also keeps slots never filled, whose type is null, away from typeName().
    if (!kind.repeats) return;
    const char* const times = kind.repeats == 1 ? "time" : "times";
    if (kind.code) {
        // The name's characters are kept by the string object itself, so they last as long as the
        // code object the slot holds.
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
    // Each line tells only what came since the last: 3 repeats, a report, then 2 more are logged
    // as 3 and 2, not 3 and 5.
    kind.repeats = 0;
}
