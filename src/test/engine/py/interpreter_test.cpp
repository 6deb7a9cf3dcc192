// SPDX-License-Identifier: GPL-2.0-or-later
#include "py/interpreter.h"

#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

TEST(Interpreter, CreatingAndEndingLeavesTheLockFree) {
    const Python& python = testPython();
    // Tests before may have left some alive on purpose.
    const int before = python.liveInterpreters();
    {
        const Interpreter first(python, [] {});
    }
    EXPECT_EQ(python.liveInterpreters(), before);
    // Another thread can create (and end) one at once: nothing is held.
    bool ran = false;
    std::thread([&] {
        const Interpreter second(python, [] {});
        second.runTask([&] { ran = Interpreter::import("sys") ? true : false; });
        EXPECT_EQ(python.liveInterpreters(), before + 1);
    }).join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(python.liveInterpreters(), before);
}

TEST(Interpreter, LogLines) {
    testing::internal::CaptureStderr();
    {
        const Interpreter interpreter(testPython(), [] {});
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "DEBUG python Creating new sub-interpreter.\nDEBUG python Created: 0x")) << log;
    EXPECT_TRUE(contains(log, "DEBUG python Ending sub-interpreter: 0x")) << log;
}

TEST(Interpreter, SearchPathGetsBothDirectoriesAsStrings) {
    // A quote in a path must stay part of the path, never become code.
    const boost::filesystem::path first = "/nowhere/a'); raise SystemExit('#";
    const boost::filesystem::path second = "/nowhere/b";
    const Interpreter interpreter(first, second, testPython());
    interpreter.runTask([&] {
        Interpreter::execute("import sys");
        // Python's repr switches to double quotes because the first path contains a single one.
        EXPECT_EQ(pyRepr("sys.path[-2:]"), "[\"/nowhere/a'); raise SystemExit('#\", '/nowhere/b']");
        // The directories go to the end of the search path, so Python's own modules are found
        // before files of the same name in them.
        EXPECT_EQ(pyRepr("sys.path[0] != '/nowhere/b'"), "True");
    });
    // An empty first directory is left out altogether. As an entry of sys.path, '' would mean the
    // current directory.
    const Interpreter noFirst("", second, testPython());
    noFirst.runTask([] {
        Interpreter::execute("import sys");
        EXPECT_EQ(pyRepr("(sys.path[-1], '' in sys.path)"), "('/nowhere/b', False)");
    });
}

TEST(Interpreter, SubInterpretersDoNotShareState) {
    const Interpreter a(testPython(), [] { Interpreter::execute("import sys\nsys.marker = 'a'"); });
    const Interpreter b(testPython(), [] {});
    b.runTask([] {
        Interpreter::execute("import sys");
        EXPECT_EQ(pyRepr("getattr(sys, 'marker', None)"), "None");
    });
    // Going back to a shows that its marker survived the work done in b.
    a.runTask([] { EXPECT_EQ(pyRepr("sys.marker"), "'a'"); });
}

TEST(Interpreter, FailuresStayInsideTheTask) {
    testing::internal::CaptureStderr();
    const Interpreter interpreter(testPython(), [] {});
    // A failed import gives an empty reference, and uncaught exceptions are printed, in both cases
    // with the error indicator cleared. The last statement leaves an error set on purpose when the
    // task ends, and the next task must not see it.
    interpreter.runTask([] {
        EXPECT_FALSE(Interpreter::import("no_such_module_here"));
        EXPECT_FALSE(PyErr_Occurred());
        Interpreter::execute("raise KeyError('uncaught')");
        EXPECT_FALSE(PyErr_Occurred());
        Interpreter::execute("import sys\nsys.exit(4)");  // must not end the process
        PyErr_SetString(PyExc_RuntimeError, "left pending");
    });
    interpreter.runTask([] { EXPECT_FALSE(PyErr_Occurred()); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "KeyError: 'uncaught'\n")) << log;
}

// Another copy of the library in the process (the other plug-in format's
// build) shares the runtime: each has a main thread state of its own, and both
// make sub-interpreters at once.
TEST(Python, AnotherCopyInTheSameProcessSharesTheRuntime) {
    const Python& first = testPython();
    ASSERT_TRUE(first);
    testing::internal::CaptureStderr();
    {
        const Python second;
        EXPECT_TRUE(second);
        EXPECT_NE(static_cast<PyThreadState*>(second), static_cast<PyThreadState*>(first));
        int two = 0;
        std::thread([&] {
            const Interpreter there(second, [] {});
            there.runTask([&] {
                two = int(PyLong_AsLong(
                    PyRef(PyRun_String("1 + 1", Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()))));
            });
        }).join();
        const Interpreter here(first, [] {});
        EXPECT_EQ(two, 2);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "DEBUG python Sharing the Python of another copy of the plug-in in this process.\n"))
        << log;
    const Interpreter still(first, [] {});  // the first runtime is untouched
}

// These need a process of their own in which Python was never initialised.
class PythonLifetime : public testing::Test {
protected:
    // In this style the child starts the test binary afresh and runs only the one test, so it
    // doesn't inherit the runtime that earlier tests made in the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PythonLifetime, NotFinalisedWhileASubInterpreterLives) {
    // The inner braces matter: std::exit does not destroy local variables, so python has to leave
    // its scope first for its destructor to write the message.
    EXPECT_EXIT(
        {
            {
                const Python python;
                new Interpreter(python, [] {});  // a host that never cleaned up
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "ERROR python 1 sub-interpreter\\(s\\) still alive: Python is not finalised.");
}

TEST_F(PythonLifetime, EndingOffTheCreatingThreadIsRefused) {
    // The thread is joined while python still exists, so the refusal is logged before the runtime
    // counts what is left. The second line shows that the refused sub-interpreter still counts as
    // alive.
    EXPECT_EXIT(
        {
            {
                const Python python;
                auto* interpreter = new Interpreter(python, [] { Interpreter::execute("import threading"); });
                std::thread([&] { delete interpreter; }).join();
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "ERROR python Sub-interpreter 0x[0-9a-f]+ ended off its creating thread: left alive.\n"
        "ERROR python 1 sub-interpreter");
}

// A later load takes back the runtime an earlier one left, also one with a sub-interpreter still alive.
TEST_F(PythonLifetime, TheNextRuntimeTakesBackTheRestingOne) {
    EXPECT_EXIT(
        {
            {
                const Python first;
                if (!first) std::exit(1);
                new Interpreter(first, [] {});  // never ended
            }
            for (int load = 0; load < 3; ++load) {
                const Python next;
                if (!next) std::exit(2);
                const Interpreter interpreter(next, [] {});
                int two = 0;
                interpreter.runTask([&] {
                    two = int(PyLong_AsLong(
                        PyRef(PyRun_String("1 + 1", Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()))));
                });
                if (two != 2) std::exit(3);
            }
            std::_Exit(0);  // no leak report of what the live sub-interpreter keeps
        },
        testing::ExitedWithCode(0), "DEBUG python Taking back the Python of an earlier load.\n");
}

// A runtime the host or another plug-in initialised is left alone; one whose
// lock is held for good costs the load a bounded wait.
TEST_F(PythonLifetime, AForeignRuntimeIsLeftAlone) {
    EXPECT_EXIT(
        {
            Py_InitializeEx(0);
            PyThreadState* const host = PyEval_SaveThread();
            {
                const Python ours;
                if (ours) std::exit(1);
            }
            PyEval_RestoreThread(host);  // the host's lock is free as it left it
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "ERROR python Python is already initialised in this process: running without Python.\n");
}

TEST_F(PythonLifetime, ALockHeldElsewhereCostsABoundedWait) {
    EXPECT_EXIT(
        {
            Py_InitializeEx(0);  // and the lock stays with this thread
            const auto start = std::chrono::steady_clock::now();
            {
                const Python ours;
                if (ours) std::exit(1);
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) std::exit(2);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "ERROR python Python's lock is held elsewhere in this process: running without Python programs.\n");
}

TEST_F(PythonLifetime, InitialisesAndRestsCleanly) {
    EXPECT_EXIT(
        {
            {
                const Python python;
                if (!python) std::exit(1);
                {
                    const Interpreter interpreter(python, [] {});
                }
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "DEBUG python Initing Python.\n(.|\n)*DEBUG python Python rests for the next load.\n");
}

}  // namespace
