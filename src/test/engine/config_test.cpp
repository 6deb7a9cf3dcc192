// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/config.h"

#include <sys/stat.h>

#include "engine/py/fixture.h"

namespace {

// Pins the values a Config has when no user file is read. The naive rate of 250000 is the nominal
// clock of 2000000 over the atom size of 8, so a change to either default shows up there too.
TEST(Config, DefaultsAndDerivedValues) {
    const Config config;
    EXPECT_EQ(config.YM2149_ATOM_SIZE, 8u);
    EXPECT_EQ(config.uniqueId, 0u);
    EXPECT_EQ(config.atomSize, 1u);
    EXPECT_EQ(config.refMidiNote, 69);
    EXPECT_EQ(config.refFreq, 440.0f);
    EXPECT_EQ(config.semitones, 12);
    EXPECT_EQ(config.nominalClock, 2000000.0f);
    EXPECT_EQ(config.minBLEPCount, 1000u);
    EXPECT_EQ(config.maxAmp, 0.5f);
    EXPECT_EQ(config.alphaCC, 80);
    EXPECT_EQ(config.betaCC, 81);
    EXPECT_FALSE(config.dcBlock);
    EXPECT_EQ(config.naiveRate(), 250000.0f);
    EXPECT_EQ(config.evenEmpiricalOrder(), 40);
    EXPECT_DOUBLE_EQ(config.cutoff(), 0.45);
}

// The expected values fit 4 over the argument, halved, rounded and doubled: 0.3 gives 13.33, then
// 6.67, then 7, then 14.
TEST(Config, OrderIsEvenAndRoundsHalvesUp) {
    EXPECT_EQ(Config::evenEmpiricalOrder(0.8), 6);  // 5 / 2 = 2.5 rounds to 3
    EXPECT_EQ(Config::evenEmpiricalOrder(0.3), 14);
    EXPECT_EQ(Config::evenEmpiricalOrder(0.1), 40);
}

// Runs the configuration step with DSSI_PATH and HOME inside a fixture directory.
class UserConfig : public testing::Test {
protected:
    // Both variables are set only for the length of the call. Everything written to stderr while
    // the Config is built, including by testPython(), goes to _log.
    Config load(const std::optional<std::string>& dssiPath) {
        const ScopedEnv home("HOME", _dir.path());
        const ScopedEnv path("DSSI_PATH", dssiPath);
        testing::internal::CaptureStderr();
        Config config(testPython());
        _log = testing::internal::GetCapturedStderr();
        return config;
    }
    std::string at(const std::string& name) const { return (_dir / name); }

    TempDir _dir;
    // Replaced by each load(), so a test that loads more than once must check the log before
    // loading again.
    std::string _log;
};

TEST_F(UserConfig, WithoutAFileTheFallbacksApply) {
    const Config config = load(std::nullopt);
    EXPECT_EQ(config.uniqueId, 0u);
    EXPECT_EQ(config.modulesDir, _dir / ".tobrelund");
    EXPECT_FALSE(config.modulesDirFromUser);
    EXPECT_TRUE(contains(_log, "Scanning: " + at(".dssi") + "\n")) << _log;
    EXPECT_TRUE(contains(_log, "DEBUG config UniqueID: 0\n")) << _log;
    EXPECT_FALSE(contains(_log, "Reading config:")) << _log;
}

// 4660.5 comes out as 4661, so a half goes up rather than to the even neighbour. A directory
// without the file is scanned and passed by, and a relative modulesdir is kept as written instead
// of being joined to the home directory.
TEST_F(UserConfig, OnlyTheFirstFileOnThePathIsRead) {
    _dir.write("one/libtobrelund.py", "uniqueid = 4660.5\nmodulesdir = 'relative/mods'\n");
    _dir.write("two/libtobrelund.py", "uniqueid = 1\n");
    const Config config = load(at("empty") + ":" + at("one") + ":" + at("two"));
    EXPECT_EQ(config.uniqueId, 4661u);
    EXPECT_EQ(config.modulesDir, "relative/mods");
    EXPECT_TRUE(config.modulesDirFromUser);
    // One unbroken string checks the order as well as the lines: nothing else may be logged
    // between them.
    EXPECT_TRUE(contains(_log, "Scanning: " + at("empty") + "\nINFO config Scanning: " + at("one") +
                                   "\nINFO config Reading config: " + at("one/libtobrelund.py") +
                                   "\nDEBUG config UniqueID: 4661\n"))
        << _log;
    EXPECT_FALSE(contains(_log, at("two"))) << _log;
}

TEST_F(UserConfig, AFileOthersCouldWriteIsPassedOver) {
    const boost::filesystem::path file = _dir.write("open/libtobrelund.py", "uniqueid = 5\n");
    _dir.write("next/libtobrelund.py", "uniqueid = 6\n");
    // The mode is set explicitly because the umask could strip the write bits at creation. If this
    // failed, the rest would test an ordinary file, hence the ASSERT.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const Config config = load(at("open") + ":" + at("next"));
    EXPECT_EQ(config.uniqueId, 6u);
    // Skipping a file does not end the search: the next directory on the path is still scanned and
    // its file read.
    EXPECT_TRUE(contains(_log, "Scanning: " + at("open") + "\nWARN config Skipping " + file.string() +
                                   ": it is world-writable.\nINFO config Scanning: " + at("next") +
                                   "\nINFO config Reading config: "))
        << _log;
}

// The script uses os and userhome without importing or defining them, so it works only if the
// loader puts those names in place before running it.
TEST_F(UserConfig, TheHomeDirectoryFileUsesTheLoaderNames) {
    _dir.write(".dssi/libtobrelund.py", "uniqueid = 2 ** 53\nmodulesdir = os.path.join(userhome, 'm')\n");
    const Config config = load(std::nullopt);
    EXPECT_EQ(config.uniqueId, std::uint64_t(1) << 53);
    EXPECT_EQ(config.modulesDir, _dir / "m");
}

TEST_F(UserConfig, AnEmptyEntryIsTheWorkingDirectory) {
    const Config config = load("");
    EXPECT_TRUE(contains(_log, "Scanning: \n")) << _log;
}

TEST_F(UserConfig, ARaisingFileKeepsWhatItSetBefore) {
    _dir.write("c/libtobrelund.py", "uniqueid = 12\nraise RuntimeError('user error')\nmodulesdir = '/x'\n");
    const Config config = load(at("c"));
    EXPECT_EQ(config.uniqueId, 12u);
    EXPECT_EQ(config.modulesDir, _dir / ".tobrelund");
    // The traceback names the file, and nothing of the loader.
    EXPECT_TRUE(contains(_log, "Traceback (most recent call last):\n  File \"" + at("c/libtobrelund.py") +
                                   "\", line 2, in <module>\n    raise RuntimeError('user error')\n"
                                   "RuntimeError: user error\n"))
        << _log;
}

// Nothing in the file runs when it fails to compile, so uniqueid stays at its fallback. The
// expected wording and caret position are Python's own and depend on the interpreter.
TEST_F(UserConfig, ASyntaxErrorNamesTheFile) {
    _dir.write("c/libtobrelund.py", "uniqueid = (\n");
    EXPECT_EQ(load(at("c")).uniqueId, 0u);
    EXPECT_TRUE(
        contains(_log, "  File \"" + at("c/libtobrelund.py") +
                           "\", line 1\n    uniqueid = (\n               ^\nSyntaxError: '(' was never closed\n"))
        << _log;
}

// Clearing builtins removes __import__, so an import statement run afterwards fails. Taking over
// the values must therefore not rely on importing anything once the user's file has run.
TEST_F(UserConfig, AFileThatBreaksImportingStillGivesItsValues) {
    _dir.write("c/libtobrelund.py", "uniqueid = 14\nmodulesdir = '/m'\nimport builtins\nbuiltins.__dict__.clear()\n");
    const Config config = load(at("c"));
    EXPECT_EQ(config.uniqueId, 14u);
    EXPECT_EQ(config.modulesDir, "/m");
    EXPECT_TRUE(contains(_log, "DEBUG config UniqueID: 14\n")) << _log;
}

// sys.exit raises SystemExit, which Python's usual error printing answers by ending the process.
// Reaching the expectation at all is half of the test; the other half is that the value set before
// the exit is kept.
TEST_F(UserConfig, ExitingFromTheFileDoesNotEndTheHost) {
    _dir.write("c/libtobrelund.py", "uniqueid = 13\nsys.exit(2)\n");
    EXPECT_EQ(load(at("c")).uniqueId, 13u);
}

// Each script spoils one setting. 2.0 ** 64 is the first value above the range. Spoiling userhome
// matters because the fallback folder is built under the home directory, which must then come from
// somewhere other than the script's variable. The doubled backslash leaves the escape for Python
// to read, so the file itself holds no NUL.
TEST_F(UserConfig, BadValuesWarnAndFallBack) {
    struct Case {
        const char* script;
        const char* warning;
    } const cases[] = {
        {"uniqueid = 'abc'", "WARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n"},
        {"uniqueid = float('nan')", "WARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n"},
        {"uniqueid = float('inf')", "WARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n"},
        {"uniqueid = -1", "WARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n"},
        {"uniqueid = 2.0 ** 64", "WARN config uniqueid is not a number from 0 to 2**64-1, using 0.\n"},
        {"modulesdir = 42", "WARN config modulesdir is not a string, using %s/.tobrelund\n"},
        {"userhome = None", "WARN config userhome is not a string, using %s/.tobrelund\n"},
        {"del userhome", "WARN config userhome is not a string, using %s/.tobrelund\n"},
        {"modulesdir = '/tmp/a\\x00/etc'", "WARN config modulesdir contains a NUL character, using %s/.tobrelund\n"},
        {"userhome = userhome + '\\x00/etc'", "WARN config userhome contains a NUL character, using %s/.tobrelund\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        _dir.write("c/libtobrelund.py", std::string(c.script) + "\n");
        const Config config = load(at("c"));
        EXPECT_EQ(config.uniqueId, 0u);
        EXPECT_EQ(config.modulesDir, _dir / ".tobrelund");
        EXPECT_FALSE(config.modulesDirFromUser);
        char warning[512];
        // The warnings about uniqueid have no %s; snprintf ignores the spare argument for them.
        std::snprintf(warning, sizeof warning, c.warning, _dir.path().c_str());
        EXPECT_TRUE(contains(_log, warning)) << _log;
        EXPECT_TRUE(contains(_log, "DEBUG config UniqueID: 0\n")) << _log;
    }
}

// Python's own truth rules apply, so a non-empty string turns the blocker on and an empty list
// leaves it off. None of these types earns a warning.
TEST_F(UserConfig, DcblockIsTakenByItsTruthValue) {
    struct Case {
        const char* script;
        bool on;
    } const cases[] = {
        {"", false},
        {"dcblock = True", true},
        {"dcblock = 1", true},
        {"dcblock = 'yes'", true},
        {"dcblock = False", false},
        {"dcblock = 0", false},
        {"dcblock = []", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        _dir.write("c/libtobrelund.py", std::string(c.script) + "\n");
        EXPECT_EQ(load(at("c")).dcBlock, c.on);
        EXPECT_FALSE(contains(_log, "WARN")) << _log;
    }
}

// Asking for the truth value runs user code, which may raise. The exception is printed first, then
// the warning, and loading goes on.
TEST_F(UserConfig, ADcblockWithoutATruthValueWarnsAndStaysOff) {
    _dir.write("c/libtobrelund.py",
               "class Vague:\n    def __bool__(self):\n        raise ValueError('ambiguous')\n"
               "dcblock = Vague()\nmodulesdir = '/m'\n");
    const Config config = load(at("c"));
    EXPECT_FALSE(config.dcBlock);
    EXPECT_EQ(config.modulesDir, "/m");  // the settings after it are still read
    EXPECT_TRUE(
        contains(_log, "ValueError: ambiguous\nWARN config dcblock has no truth value, leaving the DC blocker off.\n"))
        << _log;
}

TEST(Config, WithoutUsablePythonTheDefaultsStand) {
    // Called before the capture begins, so that anything it writes to stderr stays out of the log
    // checked below.
    testPython();
    testing::internal::CaptureStderr();
    const Python unusable{Python::Unusable{}};
    const Config config(unusable);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.uniqueId, 0u);
    // HOME is not redirected in this test, so only the last part of the path can be known.
    EXPECT_EQ(config.modulesDir.filename(), ".tobrelund");
    EXPECT_FALSE(contains(log, "UniqueID")) << log;
}

}  // namespace

namespace {

// The log level is process-wide: each test that sets it puts everything back.
struct LogLevelReset {
    // DEBUG lets every line through. Other tests here look for INFO and DEBUG lines and would fail
    // if a stricter level were left behind.
    ~LogLevelReset() { LogLevel::configure(LogLevel::DEBUG); }
};

TEST_F(UserConfig, WithoutDssiPathTheFolderBesideTheLibraryComesAfterHome) {
    load(std::nullopt);
    // The expected folder is that of the running test executable, with symbolic links resolved.
    const boost::filesystem::path self = boost::filesystem::canonical("/proc/self/exe").parent_path();
    EXPECT_TRUE(contains(_log, "Scanning: " + at(".dssi") + "\nINFO config Scanning: " + self.string() + "\n")) << _log;
}

// Both bounds are included: -60 and 24 pass. A value outside falls back to 0 and is not clamped,
// so 25 gives 0 rather than 24. True is refused although a Python bool is also an int.
TEST_F(UserConfig, GainInDecibelsWithinItsBounds) {
    const struct {
        const char* line;
        double gain;
        bool warns;
    } CASES[] = {
        {"gain = -6", -6, false},         {"gain = 3.5", 3.5, false}, {"gain = -60", -60, false},
        {"gain = 24", 24, false},         {"gain = 25", 0, true},     {"gain = 'loud'", 0, true},
        {"gain = float('nan')", 0, true}, {"gain = None", 0, true},   {"gain = True", 0, true},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.line);
        _dir.write("c/libtobrelund.py", std::string(c.line) + "\n");
        EXPECT_EQ(load(at("c")).gainDB, c.gain);
        // Compared with the flag, so a good value must also leave the warning out.
        EXPECT_EQ(contains(_log, "WARN config gain is not a number of decibels from -60 to 24, using 0.\n"), c.warns)
            << _log;
    }
}

TEST_F(UserConfig, TheLogLevelLeavesOutTheLinesBelowIt) {
    const LogLevelReset reset;
    _dir.write("c/libtobrelund.py", "loglevel = 'Warn'\n");
    load(at("c"));
    EXPECT_TRUE(LogLevel::enabled(LogLevel::WARN));
    EXPECT_FALSE(LogLevel::enabled(LogLevel::INFO));
    // Now even the configuration step's own informational lines are left out.
    _dir.write("c/libtobrelund.py", "uniqueid = 3\n");
    // This file sets no loglevel, so the level from the first load still holds. It silences lines
    // only: the id is read as usual.
    EXPECT_EQ(load(at("c")).uniqueId, 3u);
    EXPECT_EQ(_log, "") << _log;
}

// A number is refused just like an unknown word; it is not taken as the index of a level.
TEST_F(UserConfig, AnUnknownLogLevelIsSaidAndEverythingWritten) {
    const LogLevelReset reset;
    for (const char* line : {"loglevel = 'loud'", "loglevel = 2"}) {
        _dir.write("c/libtobrelund.py", std::string(line) + "\n");
        load(at("c"));
        EXPECT_TRUE(contains(
            _log, "WARN config loglevel is not one of 'error', 'warn', 'info', 'debug': writing every line.\n"))
            << _log;
        EXPECT_TRUE(LogLevel::enabled(LogLevel::DEBUG));
    }
}

// The whole word must match apart from case: a prefix such as "deb", a longer word such as
// "warning" and a trailing space are all refused. A refused word gives a result that tests as
// false.
TEST(LogLevelWords, ParseAnyCaseAndNothingElse) {
    EXPECT_EQ(LogLevel::parse("error"), LogLevel::ERROR);
    EXPECT_EQ(LogLevel::parse("WARN"), LogLevel::WARN);
    EXPECT_EQ(LogLevel::parse("Info"), LogLevel::INFO);
    EXPECT_EQ(LogLevel::parse("debug"), LogLevel::DEBUG);
    for (const char* word : {"", "warning", "deb", "debug ", "trace"}) EXPECT_FALSE(LogLevel::parse(word)) << word;
}

}  // namespace
