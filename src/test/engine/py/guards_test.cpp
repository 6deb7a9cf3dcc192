// SPDX-License-Identifier: GPL-2.0-or-later
// What every sub-interpreter refuses: C extension modules other than the
// standard library's, and the signal calls that would end or change the host.
#include "py/guards.h"

#include <boost/filesystem/operations.hpp>
#include <memory>
#include <vector>

#include "fixture.h"

namespace {

// The standard library's extension modules work in several sub-interpreters
// alive at once, which is why they are let through; each is imported in two.
TEST(Guards, EveryStandardExtensionModuleImportsInTwoSubInterpretersAtOnce) {
    const std::string dir = testPython().stdlibExtensions();
    // Stops here because directory_iterator throws when it is given an empty path.
    ASSERT_FALSE(dir.empty());
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
        // The import name is what comes before the first dot:
        // _json.cpython-311-x86_64-linux-gnu.so gives _json.
        const std::string file = entry.path().filename().string();
        // _xxsubinterpreters makes sub-interpreters of its own, not for patches.
        if (file.find(".so") != std::string::npos && file.rfind("_xxsubinterpreters", 0) != 0)
            names.push_back(file.substr(0, file.find('.')));
    }
    // With few or no names found, "failed" would stay empty and the test would pass having
    // imported next to nothing.
    ASSERT_GT(names.size(), 30u);
    std::string imports = "import importlib\nfailed = []\nfor name in [";
    for (const std::string& name : names) imports += "'" + name + "', ";
    // Failures are collected instead of ending the loop, so one run shows each module that does
    // not import, with its error.
    imports +=
        "]:\n    try:\n        importlib.import_module(name)\n"
        "    except Exception as e:\n        failed.append((name, repr(e)))\n";
    const Interpreter first(testPython(), [] {});
    const Interpreter second(testPython(), [] {});
    // Both stay alive throughout. The return to first comes after second has loaded the same
    // modules; names that first already imported are then found in its sys.modules.
    for (const Interpreter* interpreter : {&first, &second, &first})
        interpreter->runTask([&] {
            Interpreter::execute(imports);
            EXPECT_EQ(pyRepr("failed"), "[]");
        });
}

// Takes two routes in each sub-interpreter: an ordinary import, and a direct call of the loader's
// create_module. It needs numpy installed at the path shown, built for CPython 3.11 on x86-64,
// because the expected message holds that path in full.
TEST(Guards, OtherExtensionModulesAreRefusedByName) {
    // However many sub-interpreters try, and however the module is asked for.
    const Interpreter first(testPython(), [] {});
    const Interpreter second(testPython(), [] {});
    for (const Interpreter* interpreter : {&first, &second}) {
        interpreter->runTask([] {
            // If numpy did import, "refused" would not be set and the check below could not read
            // True.
            Interpreter::execute("try:\n    import numpy\nexcept ImportError as e:\n    refused = str(e)\n");
            // numpy's own message wraps ours.
            EXPECT_EQ(pyRepr("\"C extension module numpy.core._multiarray_umath is refused: only the standard "
                             "library's own are known to work in the sub-interpreters that patches run in, and "
                             "another can crash the host (/usr/lib/python3/dist-packages/numpy/core/"
                             "_multiarray_umath.cpython-311-x86_64-linux-gnu.so)\" in refused"),
                      "True")
                << pyRepr("refused");
            // Here the error's name attribute is checked, not its text. It is the bare name
            // because the spec was made with that, not with the package in front.
            Interpreter::execute(
                "import importlib.machinery, importlib.util\n"
                "path = '/usr/lib/python3/dist-packages/numpy/core/_multiarray_umath.cpython-311-x86_64-linux-gnu.so'\n"
                "loader = importlib.machinery.ExtensionFileLoader('_multiarray_umath', path)\n"
                "try:\n    loader.create_module(importlib.util.spec_from_file_location('_multiarray_umath', path))\n"
                "except ImportError as e:\n    direct = e.name\n");
            EXPECT_EQ(pyRepr("direct"), "'_multiarray_umath'");
        });
    }
}

TEST(Guards, SignalCallsThatWouldEndOrChangeTheHostAreRefused) {
    const Interpreter interpreter(testPython(), [] {});
    interpreter.runTask([] {
        // setitimer is tried through signal and through _signal, the C module beneath it, so a
        // guard on the Python wrapper alone would be noticed. A call that went through would add
        // nothing and leave the list short.
        Interpreter::execute(
            "import signal, _signal\nrefused = []\n"
            "for call in (lambda: signal.alarm(1), lambda: signal.setitimer(signal.ITIMER_REAL, 0.5),\n"
            "             lambda: _signal.setitimer(signal.ITIMER_PROF, 0.5),\n"
            "             lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})):\n"
            "    try:\n        call()\n    except RuntimeError as e:\n        refused.append(str(e))\n");
        EXPECT_EQ(pyRepr("refused"),
                  "['signal.alarm is refused in patches: its signal would end the host', "
                  "'signal.setitimer is refused in patches: its signal would end the host', "
                  "'signal.setitimer is refused in patches: its signal would end the host', "
                  "\"signal.pthread_sigmask is refused in patches: it would change the signals of the host's own "
                  "thread\"]");
        // The zeros also show that the refused setitimer call armed no timer.
        EXPECT_EQ(pyRepr("signal.getitimer(signal.ITIMER_REAL)"), "(0.0, 0.0)");  // reading is harmless
    });
}

}  // namespace
