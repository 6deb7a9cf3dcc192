// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/py_ref.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "fixture.h"

namespace {

// Runs reference handling, number conversions, attribute access, calls and error printing against
// a live Python. Each body handed to inPython gets a sub-interpreter of its own, so the names it
// defines and the streams it replaces do not reach the next one. Within a body,
// Interpreter::execute defines names that eval then looks up in the same __main__. Tests that read
// standard error begin the capture before inPython and collect it after the interpreter has ended.
class PyRefTest : public testing::Test {
protected:
    // Runs body inside a fresh sub-interpreter, lock held.
    template <typename F>
    void inPython(F body) {
        const Interpreter interpreter(testPython(), [] {});
        interpreter.runTask(body);
    }
    // Takes a single expression, not statements, and needs the lock held with an interpreter
    // current. If evaluation raises, the result is null and the exception stays pending.
    static PyRef eval(const char* expression) {
        const PyRef main = Interpreter::import("__main__");
        PyObject* const globals = PyModule_GetDict(main);  // borrowed from main
        return PyRun_String(expression, Py_eval_input, globals, globals);
    }
};

TEST_F(PyRefTest, SelfAssignmentKeepsTheObject) {
    inPython([] {
        PyRef ref = PyUnicode_FromString("still here");
        // Going through the alias makes this a copy assignment from the object itself. Dropping
        // the old reference before taking the new one would free the string, as ref is its only
        // owner.
        const PyRef& alias = ref;
        ref = alias;
        ASSERT_TRUE(ref);
        EXPECT_STREQ(PyUnicode_AsUTF8(ref), "still here");
        ref = nullptr;
        EXPECT_FALSE(ref);
    });
}

// Halves move away from zero, so 2.5 gives 3 where Python's own round gives 2. A float out of
// range saturates, but 10 ** 400 is an int too large for a double and gives -1, like NaN and
// non-numbers.
TEST_F(PyRefTest, RoundingToIntIsHalfAwayAndNeverUndefined) {
    struct Case {
        const char* expression;
        int expected;
    } const cases[] = {
        {"2.5", 3},
        {"-2.5", -3},
        {"-0.4", 0},
        {"255", 255},
        {"'a string'", -1},
        {"None", -1},
        {"float('nan')", -1},
        {"float('inf')", INT_MAX},
        {"float('-inf')", INT_MIN},
        {"1e300", INT_MAX},
        {"10 ** 400", -1},
        {"2147483647.4", INT_MAX},
    };
    inPython([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expression);
            const PyRef value = eval(c.expression);
            // A failed ASSERT returns from the lambda only, skipping the remaining cases.
            ASSERT_TRUE(value);
            EXPECT_EQ(value.numberRoundToInt(), c.expected);
            // An exception left pending by a failed conversion would leak into the next case's
            // eval.
            EXPECT_FALSE(PyErr_Occurred());
        }
    });
}

TEST_F(PyRefTest, OtherConversions) {
    inPython([] {
        EXPECT_EQ(eval("4660.5").numberRoundToUnsignedLong(), 4661u);
        EXPECT_EQ(eval("2 ** 53").numberRoundToUnsignedLong(), std::uint64_t(1) << 53);
        EXPECT_EQ(eval("-7").numberRoundToUnsignedLong(), 0u);
        EXPECT_EQ(eval("float('nan')").numberRoundToUnsignedLong(), 0u);
        // 1e30 lies beyond 2^64, about 1.8e19, so it saturates.
        EXPECT_EQ(eval("1e30").numberRoundToUnsignedLong(), UINT64_MAX);
        EXPECT_EQ(eval("0.25").numberToFloat(), 0.25f);
        // Finite as a double, but past the largest float, about 3.4e38.
        EXPECT_EQ(eval("1e300").numberToFloat(), INFINITY);
        EXPECT_EQ(eval("'x'").numberToFloat(), -1.0f);
        EXPECT_FALSE(eval("'x'").numberValue());
        EXPECT_TRUE(eval("[1]").boolValue());
        EXPECT_FALSE(eval("0").boolValue());
        EXPECT_FALSE(PyErr_Occurred());
    });
}

TEST_F(PyRefTest, AttributesAndPathBytes) {
    inPython([] {
        Interpreter::execute("class O: pass\no = O()");
        const PyRef o = eval("o");
        EXPECT_FALSE(o.getAttr("missing"));
        EXPECT_FALSE(PyErr_Occurred());
        o.setAttr("i", 7L);
        o.setAttr("f", 0.5);
        o.setAttr("s", PyRef(PyUnicode_FromString("caf\u00e9")));
        EXPECT_EQ(pyRepr("(o.i, o.f, o.s)"), "(7, 0.5, 'caf\u00e9')");
        // An int is no path: the result is null, with no exception left behind.
        EXPECT_FALSE(o.getAttr("i").toPathBytes());
        EXPECT_FALSE(PyErr_Occurred());
        const PyRef bytes = o.getAttr("s").toPathBytes();
        ASSERT_TRUE(bytes);
        EXPECT_STREQ(bytes.unwrapBytes(), "caf\u00e9");
    });
}

TEST_F(PyRefTest, CallVoidPrintsTheTracebackAndReturns) {
    testing::internal::CaptureStderr();
    inPython([] {
        Interpreter::execute(
            "def fails():\n    raise ValueError('from the module')\n"
            "def leaves():\n    raise SystemExit(3)\n"
            "calls = []\ndef works():\n    calls.append(1)\n");
        eval("fails").callVoid("()");
        EXPECT_FALSE(PyErr_Occurred());
        eval("leaves").callVoid("()");  // must not end the process
        EXPECT_FALSE(PyErr_Occurred());
        eval("works").callVoid("()");
        EXPECT_EQ(pyRepr("calls"), "[1]");
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "Traceback (most recent call last):\n")) << log;
    EXPECT_TRUE(contains(log, "ValueError: from the module\n")) << log;
    // PyErr_Print would exit the process on SystemExit; here it is reported like other exceptions.
    EXPECT_TRUE(contains(log, "SystemExit: 3\n")) << log;
}

// Printing into a stream that fails once fell back to a dump that waited for
// ever for the lock; now the traceback goes to standard error all the same.
TEST_F(PyRefTest, PrintErrorReachesStandardErrorWhateverSysStderrIs) {
    const char* const streams[] = {
        "class Broken:\n    def write(self, text): raise BrokenPipeError(32, 'Broken pipe')\n"
        "    def flush(self): raise BrokenPipeError(32, 'Broken pipe')\nsys.stderr = Broken()\n",
        "sys.stderr = None\n",
        "del sys.stderr\n",
    };
    for (const char* stream : streams) {
        testing::internal::CaptureStderr();
        inPython([stream] {
            // The stream is replaced in a run of its own, so it is already in place when the next
            // one raises.
            Interpreter::execute(std::string("import sys\n") + stream);
            Interpreter::execute("raise ValueError('printed anyway')\n");
            EXPECT_FALSE(PyErr_Occurred());
        });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(log, "Traceback (most recent call last):\n")) << stream << log;
        EXPECT_TRUE(contains(log, "ValueError: printed anyway\n")) << stream << log;
    }
}

}  // namespace
