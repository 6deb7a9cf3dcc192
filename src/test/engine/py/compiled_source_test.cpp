// SPDX-License-Identifier: GPL-2.0-or-later
// Our own Python source, compiled by the first sub-interpreter that runs it and
// made again from its marshal bytes by every other.
#include "py/compiled_source.h"

#include "engine/py/fixture.h"

namespace {

// Runs source in a fresh sub-interpreter: what its global result holds, or the error's type name.
std::string runInFresh(const CompiledSource& source) {
    std::string outcome;
    testing::internal::CaptureStderr();
    {
        const Interpreter interpreter(testPython(), [] {});
        interpreter.runTask([&] {
            const PyRef globals = PyDict_New();
            PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
            if (!PyRef(source.run(globals))) {
                PyObject *type, *value, *traceback;
                PyErr_Fetch(&type, &value, &traceback);
                outcome = reinterpret_cast<PyTypeObject*>(type)->tp_name;
                Py_XDECREF(type), Py_XDECREF(value), Py_XDECREF(traceback);
                return;
            }
            const PyRef text = PyObject_Str(PyDict_GetItemString(globals, "result"));
            outcome = text ? PyUnicode_AsUTF8(text) : "?";
        });
    }
    testing::internal::GetCapturedStderr();
    return outcome;
}

constinit const CompiledSource SHARED_NOTHING(R"(
import sys
seen = getattr(sys, '_compiled_source_test', [])
seen.append(1)
sys._compiled_source_test = seen
result = len(seen)
)");

constinit const CompiledSource RAISES(R"(
raise LookupError('at its first line')
)");

TEST(CompiledSource, EachRunStartsAfreshInItsOwnSubInterpreter) {
    // The first run compiles, the next ones run from the bytes: the same, each with its own state.
    for (int run = 0; run < 3; ++run) EXPECT_EQ(runInFresh(SHARED_NOTHING), "1") << run;
}

TEST(CompiledSource, AnErrorStaysPendingForTheCaller) {
    for (int run = 0; run < 2; ++run) EXPECT_EQ(runInFresh(RAISES), "LookupError") << run;
}

}  // namespace
