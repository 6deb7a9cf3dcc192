// SPDX-License-Identifier: GPL-2.0-or-later
#include <sys/stat.h>

#include <cmath>

#include "../py/fixture.h"
#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/module.h"

namespace {

// Scans a fixture modules directory with the real support module.
class Scan : public testing::Test {
protected:
    // Runs after the members are built: _module is made from _config before modulesDir is set,
    // while scan() hands over the _config that has it.
    Scan() { _config.modulesDir = _dir.path(); }

    void addModule(const std::string& fileName, const std::string& body) {
        _dir.write(fileName, "from tobrelund import *\n" + body + "\n");
    }
    // The constructor of ProgramInfos does the whole scan, so capturing around it alone gets the
    // scan's lines. _log holds the latest scan only.
    std::unique_ptr<ProgramInfos> scan() {
        testing::internal::CaptureStderr();
        auto infos = std::make_unique<ProgramInfos>(_config, _module, testPython());
        _log = testing::internal::GetCapturedStderr();
        return infos;
    }
    // Also checks that each entry, placeholders included, is in bank 0 and that its index equals
    // its position.
    static std::vector<std::string> names(const ProgramInfos& infos) {
        std::vector<std::string> out;
        for (sizex i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].bank(), 0);
            EXPECT_EQ(infos[i].index(), i);
            out.push_back(infos[i].name());
        }
        return out;
    }

    TempDir _dir;
    Config _config;
    // Must stay below _config, from which it is built: members are initialised in the order they
    // are declared.
    const Module _module{_config};
    std::string _log;
};

using Names = std::vector<std::string>;

TEST_F(Scan, GapsBecomeEmptyPlaceholders) {
    addModule("a.py", "program.index = 1");
    addModule("b.py", "program.index = 4");
    const auto infos = scan();
    // The list ends at the highest index in use: 1 and 4 give five entries, with 0, 2 and 3 filled
    // in.
    EXPECT_EQ(names(*infos), (Names{"00 EMPTY", "a", "02 EMPTY", "03 EMPTY", "b"}));
    EXPECT_TRUE((*infos)[1].isReal());
    EXPECT_FALSE((*infos)[0].isReal());
    // The cast is unchecked; it holds because entry 4 came from a module file.
    EXPECT_EQ(static_cast<const ProgramInfoImpl&>((*infos)[4]).path(), _dir / "b.py");
    EXPECT_EQ(infos->entryOrNull(5), nullptr);
    EXPECT_TRUE(contains(_log, "INFO program Scanning: " + _dir.path() + "\n")) << _log;
}

TEST_F(Scan, OnlyNamesEndingInTheirFirstDotPyAreModules) {
    // a.pyx.py does end in .py, but its first ".py" is the one inside ".pyx", so it is left out
    // like the others.
    for (const char* name : {"notes.txt", "a.pyc", "a.py.bak", "a.pyx.py", "ab", "x"})
        addModule(name, "program.index = 0");
    // This name passes the rule with nothing before the suffix, so the module name is empty. That
    // gives the "[]" in the log, and loading then fails.
    addModule(".py", "program.index = 0");
    const auto infos = scan();
    EXPECT_EQ(infos->size(), 0u);
    EXPECT_TRUE(contains(_log, "ERROR program [] Failed to load module.\n")) << _log;
    // One sub-interpreter, for ".py" alone.
    size_t created = 0;
    // Stepping one past each hit keeps find() from returning the same place for ever.
    for (size_t at = 0; (at = _log.find("Creating new sub-interpreter.", at)) != std::string::npos; ++at) ++created;
    EXPECT_EQ(created, 1u) << _log;
}

TEST_F(Scan, BrokenModulesAreLeftOutWithTheirLine) {
    struct Case {
        const char* body;
        const char* line;
    } const cases[] = {
        // Python's own words follow the line, naming the file and the line.
        {"program.index = (",
         "ERROR program [m] Failed to load module.\n"
         "  File \"%s/m.py\", line 2\n    program.index = (\n                    ^\n"
         "SyntaxError: '(' was never closed\n"},
        {"raise RuntimeError('at import')",
         "ERROR program [m] Failed to load module.\n"
         "Traceback (most recent call last):\n  File \"%s/m.py\", line 2, in <module>\n"
         "    raise RuntimeError('at import')\nRuntimeError: at import\n"},
        {"del program", "INFO program [m] No program object, ignoring module.\n"},
        {"pass", "WARN program [m] No program.index, ignoring module: it will never play.\n"},
        // What was given, in Python's words, and the range.
        {"program.index = 256", "ERROR program [m] program.index must be a number from 0 to 255, not 256.\n"},
        {"program.index = 255.5", "ERROR program [m] program.index must be a number from 0 to 255, not 255.5.\n"},
        {"program.index = -1", "ERROR program [m] program.index must be a number from 0 to 255, not -1.\n"},
        {"program.index = '7'", "ERROR program [m] program.index must be a number from 0 to 255, not '7'.\n"},
        {"program.index = float('nan')", "ERROR program [m] program.index must be a number from 0 to 255, not nan.\n"},
        {"program.index = float('inf')", "ERROR program [m] program.index must be a number from 0 to 255, not inf.\n"},
        {"program.index = 2**64",
         "ERROR program [m] program.index must be a number from 0 to 255, not 18446744073709551616.\n"},
        {"program.index = 10**400",  // too large even for a float: shown cut short
         "ERROR program [m] program.index must be a number from 0 to 255, not "
         "100000000000000000000000000000000000000000000000000000000000....\n"},
        {"program.index = 1e300", "ERROR program [m] program.index must be a number from 0 to 255, not 1e+300.\n"},
        {"program.index = -1e300", "ERROR program [m] program.index must be a number from 0 to 255, not -1e+300.\n"},
        {"class Odd:\n    def __repr__(self): raise ValueError\nprogram.index = Odd()",
         "ERROR program [m] program.index must be a number from 0 to 255, not an object whose repr() fails.\n"},
    };
    // Each round writes m.py anew, so the directory holds one module at a time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        addModule("m.py", c.body);
        const auto infos = scan();
        // A refused module claims no index, so not even placeholders appear.
        EXPECT_EQ(infos->size(), 0u);
        char line[512];
        // The expected line is itself the format: a %s in it becomes the directory, and lines
        // without one ignore the extra argument. A literal percent sign in a case would have to be
        // doubled. Text beyond 511 characters would be cut, and only the start compared.
        std::snprintf(line, sizeof line, c.line, _dir.path().c_str());
        EXPECT_TRUE(contains(_log, line)) << _log;
    }
}

TEST_F(Scan, AModuleOthersCouldWriteIsSkipped) {
    addModule("open.py", "program.index = 0");
    addModule("own.py", "program.index = 1");
    // chmod sets the mode exactly, whereas the mode given when a file is created is narrowed by
    // the process's umask.
    ASSERT_EQ(chmod((_dir / "open.py").c_str(), 0666), 0);
    const auto infos = scan();
    // own keeps the index it asked for, so the skipped module's index 0 shows as a gap.
    EXPECT_EQ(names(*infos), (Names{"00 EMPTY", "own"}));
    EXPECT_TRUE(contains(_log, "WARN program [open] Skipping " + (_dir / "open.py") + ": it is world-writable.\n"))
        << _log;
}

TEST_F(Scan, APatchNamedLikeAStandardModuleIsHiddenAndSaysSo) {
    // random is a file of Python's library, sys is built in, codecs frozen, __main__ the interpreter's.
    for (const char* name : {"random", "code", "sys", "codecs", "__main__"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + ".py";
        addModule(file, "program.index = 0");
        const auto infos = scan();
        EXPECT_EQ(infos->size(), 0u);
        EXPECT_TRUE(contains(_log, "ERROR program [" + std::string(name) + "] Python's own module of that name hides " +
                                       (_dir / file) + ": give the patch another name.\n"))
            << _log;
        // Taken away so that the next name is scanned alone.
        boost::filesystem::remove(_dir / file);
    }
}

TEST_F(Scan, IndicesRoundHalfAwayFromZero) {
    struct Case {
        const char* index;
        sizex size;
    } const cases[] = {{"2.5", 4}, {"-0.4", 1}, {"255", 256}, {"True", 2}};
    // One module at index n gives n + 1 entries: 2.5 rounds to 3, hence 4. -0.4 is accepted
    // although it is below 0, because it rounds to 0. True counts as 1, since Python's bool is an
    // int.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        addModule("m.py", std::string("program.index = ") + c.index);
        const auto infos = scan();
        // Has to stop the test on a mismatch, since the next line indexes the last entry by the
        // expected size.
        ASSERT_EQ(infos->size(), c.size) << _log;
        EXPECT_STREQ((*infos)[c.size - 1].name(), "m");
    }
}

// What hosts list: program.name and program.family when they are strings, bounded and on one line.
TEST_F(Scan, AModuleNamesItselfAndItsFamily) {
    struct Case {
        const char* lines;
        const char* label;
        const char* family;
        const char* warning;  // a line the log must hold, or null for none
    } const cases[] = {
        {"program.name = 'Plucked lead'\nprogram.family = 'Leads'", "Plucked lead", "Leads", nullptr},
        {"", "m", "", nullptr},  // neither: the module name, no family
        {"program.name = None", "m", "", nullptr},
        {"program.name = '  '\nprogram.family = ''", "m", "", nullptr},
        {"program.name = 'Tab\\there\\nnext '", "Tab here next", "", nullptr},
        {"program.name = 'gl\\u00f6ckchen'",
         "gl\xc3\xb6"
         "ckchen",
         "", nullptr},
        // Cut at 64 bytes, never inside a character: 63 bytes, then a two-byte one.
        {"program.name = 'x' * 63 + '\\u00f6\\u00f6'",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", nullptr},
        {"program.name = 7\nprogram.family = 'Basses'", "m", "Basses",
         "WARN program [m] program.name must be a string: hosts list it as m.\n"},
        {"program.family = ['Pads']", "m", "",
         "WARN program [m] program.family must be a string: it is in no family.\n"},
        {"program.name = '\\ud800'", "m", "", "WARN program [m] program.name must be a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The index is valid in each case, so the module is listed whatever its name and family
        // are, and only those two vary.
        addModule("m.py", std::string("program.index = 0\n") + c.lines);
        const auto infos = scan();
        ASSERT_EQ(infos->size(), 1u) << _log;
        EXPECT_STREQ((*infos)[0].name(), "m");  // what loads it and what a saved state names
        EXPECT_STREQ((*infos)[0].label(), c.label);
        EXPECT_STREQ((*infos)[0].family(), c.family);
        if (c.warning) {
            EXPECT_TRUE(contains(_log, c.warning)) << _log;
        } else {
            EXPECT_FALSE(contains(_log, "WARN")) << _log;
        }
    }
}

TEST_F(Scan, AContestedIndexStaysAConflict) {
    for (const char* name : {"p.py", "q.py", "r.py"}) addModule(name, "program.index = 2");
    const auto infos = scan();
    // Once two modules have claimed index 2 the slot belongs to neither, and the third must not
    // get it as if it were free.
    EXPECT_EQ(names(*infos), (Names{"00 EMPTY", "01 EMPTY", "02 CONFLICT"}));
    EXPECT_FALSE((*infos)[2].isReal());
    size_t taken = 0;
    // The search starts at the closing bracket, leaving out the module name, so the test does not
    // depend on the order in which the files are scanned.
    for (size_t at = 0; (at = _log.find("] Program index 2 already taken by ", at)) != std::string::npos; ++at) ++taken;
    // Three modules claim the index: the first does so quietly and the other two are each
    // reported.
    EXPECT_EQ(taken, 2u) << _log;
}

TEST_F(Scan, ModulesAreIsolatedAndMayUseCExtensions) {
    // c_scanstring is None when json's C accelerator cannot be loaded, and the decimal sum and
    // ctypes exercise two more extensions. A c_int32 has 4 bytes, so the index comes out as 0.
    addModule("c.py",
              "import decimal, ctypes, json.decoder\n"
              "assert json.decoder.c_scanstring is not None\n"
              "assert str(decimal.Decimal(1) / 4) == '0.25'\n"
              "import sys\nassert not hasattr(sys, 'seen')\nsys.seen = 1\n"
              "program.index = ctypes.sizeof(ctypes.c_int32) - 4");
    // Both modules require sys.seen to be absent and then set it, so whichever runs second would
    // fail if they shared one sys.
    addModule("d.py", "import sys\nassert not hasattr(sys, 'seen')\nsys.seen = 1\nprogram.index = 1");
    const auto infos = scan();
    EXPECT_EQ(names(*infos), (Names{"c", "d"})) << _log;
}

TEST_F(Scan, AnUnreadableDirectoryIsReportedForAPerson) {
    // A plain file, used below where a directory is expected.
    _dir.write("file", "");
    struct Case {
        const char* dir;
        bool fromUser;
        const char* line;
    } const cases[] = {
        {"missing", false, "INFO program No modules directory yet: Python patches go in %s\n"},
        {"missing", true, "ERROR program Scan failed: the modules directory %s does not exist\n"},
        {"file", true, "ERROR program Scan failed: cannot read the modules directory %s: Not a directory\n"},
        {"file", false, "ERROR program Scan failed: cannot read the modules directory %s: Not a directory\n"},
    };
    // The first two cases differ only in fromUser: a missing directory is an error when the user
    // named it, and otherwise just a note. A path that is no directory is an error either way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        _config.modulesDir = _dir / c.dir;
        _config.modulesDirFromUser = c.fromUser;
        const auto infos = scan();
        EXPECT_EQ(infos->size(), 0u);
        char line[512];
        std::snprintf(line, sizeof line, c.line, _config.modulesDir.c_str());
        // Searched as one text, so the case's line must come directly after the scanning line.
        EXPECT_TRUE(contains(_log, "INFO program Scanning: " + _config.modulesDir.string() + "\n" + line)) << _log;
        // Also fails if an INFO case logs an error anywhere else.
        EXPECT_EQ(contains(_log, "ERROR"), contains(line, "ERROR")) << _log;
    }
}

TEST_F(Scan, WithoutUsablePythonTheCatalogueIsEmpty) {
    addModule("a.py", "program.index = 0");
    // Called for its effect alone: it makes the process's runtime if no earlier test has.
    testPython();
    const Python unusable{Python::Unusable{}};
    // Built directly, since scan() would pass the working runtime.
    const ProgramInfos infos(_config, _module, unusable);
    // a.py is a valid module and would give one entry with a usable Python.
    EXPECT_EQ(infos.size(), 0u);
}

}  // namespace
