// SPDX-License-Identifier: GPL-2.0-or-later
// The compiled code that programs share per version of a module file: what is
// kept, when it is compiled again, and that each program still runs the
// module afresh.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "engine/py/fixture.h"

namespace {

class NullShape : public EnvShape {
public:
    void shapeChanged() override {}
};

// Each frame counts in the module's own global and plays the count as the tone period.
std::string counting(int start) {
    return "from tobrelund import *\ncount = " + std::to_string(start) +
           "\ndef on():\n    global count\n    count += 1\n    A.toneperiod = count\n";
}

class ModuleCodeTest : public testing::Test {
protected:
    ModuleCodeTest() {
        testPython();
        _config.modulesDir = _dir.path();
    }

    std::string path() const { return _dir / "counter.py"; }
    std::unique_ptr<ModuleProgram> load() {
        testing::internal::CaptureStderr();
        auto program = std::make_unique<ModuleProgram>(_config, _module, testPython(), _info);
        _log = testing::internal::GetCapturedStderr();
        return program;
    }
    int fire(ModuleProgram& program, int noteFrame) {
        testing::internal::CaptureStderr();
        if (!noteFrame) _context.noteOn(0, 69, 100);
        program.fire(noteFrame, -1, _context, _registers, _shape);
        testing::internal::GetCapturedStderr();
        return _registers.TP();
    }
    // Sets the file's modification time, keeping everything else of it.
    void touch(const timespec& when) const {
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
    }
    timespec modified() const {
        struct stat status {};
        stat(path().c_str(), &status);
        return status.st_mtim;
    }

    TempDir _dir;
    Config _config;
    const Module _module{_config};
    const ProgramInfoImpl _info{0, _dir / "counter.py", "counter"};
    NoteContext _context;
    Registers _registers;
    NullShape _shape;
    std::string _log;
};

TEST_F(ModuleCodeTest, ProgramsOfOneVersionShareItsCodeButNotTheirState) {
    _dir.write("counter.py", counting(10));
    const auto first = load();
    ASSERT_TRUE(*first) << _log;
    EXPECT_TRUE(_module.code().holds(path()));
    EXPECT_TRUE(_module.code().holds(_module.dir() / "tobrelund.py"));
    EXPECT_EQ(_module.code().size(), 2u);
    const auto second = load();
    ASSERT_TRUE(*second) << _log;
    EXPECT_EQ(_module.code().size(), 2u);  // nothing new compiled
    EXPECT_EQ(fire(*first, 0), 11);
    EXPECT_EQ(fire(*first, 1), 12);
    EXPECT_EQ(fire(*first, 2), 13);
    EXPECT_EQ(fire(*second, 0), 11);  // its own count, from the module's first line
}

TEST_F(ModuleCodeTest, KeptCodeServesOnlyTheVersionItWasCompiledFrom) {
    struct Case {
        const char* name;
        int start;      // the file's new count: 20 keeps its size, 200 does not
        bool sameTime;  // its modification time put back as it was
        int plays;      // the first frame's count
    } const cases[] = {
        // What tells versions apart is the stamp: a text changed under an old stamp is not seen.
        {"same stamp", 20, true, 11},
        {"new time", 20, false, 21},
        {"new size", 200, true, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _dir.write("counter.py", counting(10));
        const timespec before = modified();
        ASSERT_TRUE(*load()) << _log;
        _dir.write("counter.py", counting(c.start));
        touch(c.sameTime ? before : timespec{before.tv_sec, (before.tv_nsec + 1) % 1000000000});
        const auto program = load();
        ASSERT_TRUE(*program) << _log;
        EXPECT_EQ(fire(*program, 0), c.plays);
        EXPECT_TRUE(_module.code().holds(path()));  // the version there now, kept or compiled
    }
}

TEST_F(ModuleCodeTest, AModeChangeIsANewVersion) {
    _dir.write("counter.py", counting(10));
    ASSERT_TRUE(*load()) << _log;
    ASSERT_EQ(chmod(path().c_str(), 0600), 0);
    EXPECT_FALSE(_module.code().holds(path()));
    ASSERT_TRUE(*load()) << _log;
    EXPECT_TRUE(_module.code().holds(path()));
}

TEST_F(ModuleCodeTest, ASyntaxErrorIsReportedEachTimeAndNothingIsKept) {
    _dir.write("counter.py", "from tobrelund import *\ndef on(:\n");
    for (int time = 0; time < 2; ++time) {
        EXPECT_FALSE(*load());
        EXPECT_TRUE(contains(_log, "SyntaxError")) << _log;
        EXPECT_TRUE(contains(_log, "counter.py\", line 2")) << _log;
        EXPECT_FALSE(contains(_log, "importlib")) << _log;  // Python's own frames are left out, as ever
    }
    EXPECT_FALSE(_module.code().holds(path()));
}

}  // namespace
