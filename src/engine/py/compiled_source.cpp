// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/compiled_source.h"

#include <marshal.h>

#include "py/py_ref.h"

// With bytes published, the caller gets a code object of its own unmarshalled from them; until
// then each caller compiles, tries to publish the bytes and returns what it compiled.
PyObject* CompiledSource::code() const {
    if (const std::string* const marshalled = _marshalled.load(std::memory_order_acquire))
        return PyMarshal_ReadObjectFromString(marshalled->data(), Py_ssize_t(marshalled->size()));
    // As PyRun_String compiles: its file name, no flags, the interpreter's optimisation level.
    PyObject* const compiled = Py_CompileString(_source, "<string>", Py_file_input);
    if (!compiled) return nullptr;
    const PyRef bytes = PyMarshal_WriteObjectToString(compiled, Py_MARSHAL_VERSION);
    if (!bytes) {
        PyErr_Clear();  // the code still runs; the next caller compiles again
        return compiled;
    }
    PyObject* const marshalled = bytes;
    const auto* const fresh = new std::string(PyBytes_AS_STRING(marshalled), std::size_t(PyBytes_GET_SIZE(marshalled)));
    const std::string* expected = nullptr;
    // The exchange succeeds only from null, so of two threads that compiled at once the later one
    // deletes its own string, and a published string is never replaced under a reader.
    if (!_marshalled.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
    return compiled;
}

PyObject* CompiledSource::run(PyObject* globals) const {
    const PyRef builtins = PyUnicode_InternFromString("__builtins__");
    // PyDict_SetDefault returns a borrowed reference, so there is nothing to release here.
    if (!builtins || !PyDict_SetDefault(globals, builtins, PyEval_GetBuiltins())) return nullptr;
    const PyRef code = this->code();
    return code ? PyEval_EvalCode(code, globals, globals) : nullptr;
}
