// SPDX-License-Identifier: GPL-2.0-or-later
// Module programs against the note and the registers directly: the frame protocol, rounding
// and bounds, persistence, and what counts as a failed load.
#include <chrono>
#include <cmath>
#include <memory>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "engine/py/fixture.h"
#include "util/logqueue.h"

namespace {

// Counts the notifications instead of acting on them, so a test can tell a shape the module
// assigned from one merely handed over to it.
class CountingShape : public EnvShape {
public:
    void shapeChanged() override { ++changes; }
    int changes = 0;
};

// Each test writes a module file, loads it as a program and fires frames by hand, choosing the
// frame numbers itself. The context, registers and shape belong to the fixture and outlive the
// programs, so what one frame leaves in the registers is what the next one starts from, even
// across programs in a loop of cases.
class ModuleProgramTest : public testing::Test {
protected:
    ModuleProgramTest() {
        testPython();  // its start-up lines are no program's
        _config.modulesDir = _dir.path();
    }

    // Loads name.py with body after the support module's import; the log of the load goes to _log.
    std::unique_ptr<ModuleProgram> load(const std::string& name, const std::string& body) {
        _dir.write(name + ".py", "from tobrelund import *\n" + body + "\n");
        _infos.push_back(std::make_unique<ProgramInfoImpl>(0, _dir / (name + ".py"), name));
        testing::internal::CaptureStderr();
        auto program = std::make_unique<ModuleProgram>(_config, _module, testPython(), *_infos.back());
        _log = testing::internal::GetCapturedStderr();
        return program;
    }
    // Fires frame noteFrame of the sounding note; the frame's output goes to _log.
    void fire(ModuleProgram& program, int noteFrame, int offFrameOrNeg = -1) {
        LogQueue::flush();  // the note's line is not the frame's
        testing::internal::CaptureStderr();
        // An offFrameOrNeg of -1 means the note is still held. From 0 on it counts the frames
        // since the release, while noteFrame goes on counting from the note-on.
        program.fire(noteFrame, offFrameOrNeg, _context, _registers, _shape);
        LogQueue::flush();  // the frame's lines go out through the queue
        _log = testing::internal::GetCapturedStderr();
    }
    void end(std::unique_ptr<ModuleProgram> program) {
        testing::internal::CaptureStderr();
        program.reset();
        _log = testing::internal::GetCapturedStderr();
    }

    TempDir _dir;
    Config _config;
    const Module _module{_config};
    // A program is constructed with a reference to its info. Holding each info by pointer keeps
    // its address when the vector grows, so a test may load a second program while the first still
    // lives.
    std::vector<std::unique_ptr<ProgramInfoImpl>> _infos;
    NoteContext _context;
    Registers _registers;
    CountingShape _shape;
    std::string _log;
};

TEST_F(ModuleProgramTest, LoadLinesComeInOrder) {
    const auto program = load("lead", "program.rate = 60\ndef on(): pass");
    ASSERT_TRUE(*program);
    EXPECT_FLOAT_EQ(program->rate(), 60);
    const std::string expected =
        "DEBUG python Creating new sub-interpreter.\n"
        "DEBUG python Created: 0x";
    // The address after 0x differs from run to run, so only the text up to it is compared; the
    // lines after it are looked for separately.
    EXPECT_EQ(_log.substr(0, expected.size()), expected);
    EXPECT_TRUE(contains(_log, "\nINFO program Loading module: lead\nDEBUG program Program rate: 60.000\n")) << _log;
}

TEST_F(ModuleProgramTest, TheRatesAtTheBoundsLoad) {
    for (const double rate : {ModuleProgram::MIN_RATE, ModuleProgram::MAX_RATE}) {
        SCOPED_TRACE(rate);
        // std::to_string writes six decimals, which is enough to carry both bounds into the Python
        // source without moving them outside the range: 0.01 becomes 0.010000.
        const auto program = load("edge", "program.rate = " + std::to_string(rate) + "\ndef on(): pass");
        EXPECT_TRUE(*program) << _log;
        EXPECT_FLOAT_EQ(program->rate(), float(rate));
    }
}

// A failed load still yields an object: it converts to false and has rate 0, and the log gives the
// reason. When several lines are listed for a case they are searched for as one piece, so they
// must follow each other with nothing in between.
TEST_F(ModuleProgramTest, ModulesThatCannotPlayAreNotLoaded) {
    struct Case {
        const char* name;
        const char* body;
        const char* lines;  // what the log says, in this order
    } const cases[] = {
        {"syntax", "def on(:", "ERROR program [syntax] Failed to reload module, program will not change.\n"},
        {"raises", "raise RuntimeError('at import')\ndef on(): pass",
         "ERROR program [raises] Failed to reload module, program will not change.\n"},
        {"zero", "program.rate = 0\ndef on(): pass",
         "DEBUG program Program rate: 0.000\n"
         "WARN program [zero] program.rate 0 is not between 0.01 and 1000 frames per second.\n"
         "ERROR program [zero] Failed to reload module, program will not change.\n"},
        {"infinite", "program.rate = float('inf')\ndef on(): pass",
         "DEBUG program Program rate: inf\n"
         "WARN program [infinite] program.rate inf is not between 0.01 and 1000 frames per second.\n"},
        {"nan", "program.rate = float('nan')\ndef on(): pass",
         "WARN program [nan] program.rate nan is not between 0.01 and 1000 frames per second.\n"},
        // Rates the frame clock cannot serve: every frame at the note-on, or thousands in one block.
        {"femto", "program.rate = 1e-15\ndef on(): pass",
         "WARN program [femto] program.rate 1e-15 is not between 0.01 and 1000 frames per second.\n"},
        {"tiny", "program.rate = 1e-30\ndef on(): pass",
         "WARN program [tiny] program.rate 1e-30 is not between 0.01 and 1000 frames per second.\n"},
        {"mega", "program.rate = 1e6\ndef on(): pass",
         "WARN program [mega] program.rate 1000000 is not between 0.01 and 1000 frames per second.\n"},
        {"below", "program.rate = 0.00999\ndef on(): pass",
         "WARN program [below] program.rate 0.00999 is not between 0.01 and 1000 frames per second.\n"},
        {"above", "program.rate = 1000.001\ndef on(): pass",
         "WARN program [above] program.rate 1000.001 is not between 0.01 and 1000 frames per second.\n"},
        {"word", "program.rate = 'fast'\ndef on(): pass",
         "WARN program [word] No program.rate that is a number: a program needs its frames per second.\n"
         "ERROR program [word] Failed to reload module, program will not change.\n"},
        {"noprogram", "del program\ndef on(): pass",
         "WARN program [noprogram] No program.rate that is a number: a program needs its frames per second.\n"},
        {"noon", "pass",
         "WARN program [noon] No on() function to call at each frame.\n"
         "ERROR program [noon] Failed to reload module, program will not change.\n"},
        {"oninteger", "on = 3", "WARN program [oninteger] No on() function to call at each frame.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = load(c.name, c.body);
        EXPECT_FALSE(*program);
        EXPECT_EQ(program->rate(), 0);
        EXPECT_TRUE(contains(_log, c.lines)) << _log;
    }
    // By now _log holds the last case's load, so the module with the syntax error is loaded once
    // more to look at its traceback.
    load("syntax", "def on(:");
    // Python's own reason follows the line, so the author sees where.
    EXPECT_TRUE(contains(_log, "SyntaxError")) << _log;
    EXPECT_TRUE(contains(_log, "syntax.py\", line 2")) << _log;
}

TEST_F(ModuleProgramTest, FramesExchangeTheNoteAndTheRegisters) {
    const auto program = load("lead",
                              "levels = Poly('15 3>12')\n"
                              "def on():\n"
                              "    A.toneflag = 1\n"
                              "    A.toneperiod = note.toneperiod()\n"
                              "    A.level = levels[note.onframe]\n"
                              "def off():\n"
                              "    A.level = 0\n"
                              "    A.toneperiod = 100 + note.offframe\n");
    ASSERT_TRUE(*program);
    _context.noteOn(0, 69, 100);
    // The Poly starts at 15, takes three steps down to 12 and then stays on its last value, so
    // frame 4 reads 12 again although the walk is over.
    const int levels[] = {15, 14, 13, 12, 12};
    for (int frame = 0; frame < 5; ++frame) {
        fire(*program, frame);
        // level5 is the chip's 4-bit level on the finer 5-bit scale, 2 * level + 1: 15 gives 31,
        // 12 gives 25 and 0 still gives 1. The same sum stands behind the level5 values in the
        // other tests.
        EXPECT_EQ(_registers.level5(), 2 * levels[frame] + 1) << frame;
        EXPECT_EQ(_registers.TP(), 284) << frame;  // 125000 / 440 = 284.09
        EXPECT_TRUE(_registers.toneFlag());
        EXPECT_FALSE(_registers.noiseFlag());
        EXPECT_EQ(_log, "");
    }
    // Off frame 0 makes this frame call off() instead of on(). The note frame is 5 but
    // note.offframe is 0, hence a tone period of 100 + 0, and 101 at the next frame.
    fire(*program, 5, 0);
    EXPECT_EQ(_registers.level5(), 1);
    EXPECT_EQ(_registers.TP(), 100);
    fire(*program, 6, 1);
    EXPECT_EQ(_registers.TP(), 101);
}

// While the note is held, note has no offframe attribute, so getattr falls back to -1 and the
// period is 999. After the release the attribute counts 0 and 1, and since the module defines no
// off(), on() is still what gets called: 1000, then 1001.
TEST_F(ModuleProgramTest, WithoutOffOnGoesOnAfterTheRelease) {
    const auto program = load("held",
                              "def on():\n"
                              "    A.toneperiod = 1000 + getattr(note, 'offframe', -1)\n");
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.TP(), 999);
    fire(*program, 1, 0);
    EXPECT_EQ(_registers.TP(), 1000);
    fire(*program, 2, 1);
    EXPECT_EQ(_registers.TP(), 1001);
}

TEST_F(ModuleProgramTest, VelocityIsScaledAndNeverNegative) {
    const auto program =
        load("velocity", "def on():\n    A.envperiod = 0\n    chip.envperiod = 1 + note.velocity * 1260");
    // The periods fit a velocity of (v - 1) / 126 with a floor at 0: 64 gives 63 / 126 = 0.5 and 1
    // + 630 = 631, and 127 gives 1 and 1261. The envperiod set on A has no part in it, because the
    // envelope period is read from chip.
    struct Case {
        int velocity, EP;
    } const cases[] = {{0, 1}, {1, 1}, {64, 631}, {127, 1261}};
    for (const Case& c : cases) {
        _context.noteOn(0, 60, c.velocity);
        fire(*program, 0);
        EXPECT_EQ(_registers.EP(), c.EP) << c.velocity;
    }
}

// Rounding comes first and the bounds after it: a level of 15.5 becomes 16, then 15, which is 31
// in level5. An envelope period of 2.5 becomes 3 where Python's own round() would give 2, and a
// tone period of -2.5 becomes -3 and is then lifted to 1. True counts as 1, and numbers as large
// as 1e300 end at the nearer bound instead of overflowing.
TEST_F(ModuleProgramTest, ValuesAreRoundedHalfAwayFromZeroThenBounded) {
    struct Case {
        const char* assignments;
        int TP, NP, EP, level5;
    } const cases[] = {
        {"A.toneperiod = 1e6; A.level = 15.5; chip.noiseperiod = 7.5; chip.envperiod = 2.5", 4095, 8, 3, 31},
        {"A.toneperiod = -2.5; A.level = 2.5; chip.noiseperiod = 100; chip.envperiod = 1e300", 1, 31, 65535, 7},
        {"A.toneperiod = True; A.level = -0.4; chip.noiseperiod = 0; chip.envperiod = 10**9", 1, 1, 65535, 1},
        {"A.toneperiod = 12.49; A.level = 2**40; chip.noiseperiod = -1e300; chip.envperiod = 65534.5", 12, 1, 65535,
         31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignments);
        // Each case writes the same file name anew and gets a program of its own, so no attribute
        // set by one case is left over for the next.
        const auto program = load("bounds", std::string("def on():\n    ") + c.assignments);
        _context.noteOn(0, 60, 100);
        fire(*program, 0);
        EXPECT_EQ(_registers.TP(), c.TP);
        EXPECT_EQ(_registers.NP(), c.NP);
        EXPECT_EQ(_registers.EP(), c.EP);
        EXPECT_EQ(_registers.level5(), c.level5);
    }
}

// The four registers fail in four ways: a NaN, a string that is no number, an integer too large
// for a float and a conversion that raises. All of them end in the same kind of warning, without a
// traceback, and the failure of one does not keep the others from being read.
TEST_F(ModuleProgramTest, ValuesThatAreNotFiniteNumbersKeepTheRegisterAndAreReportedOnce) {
    const auto program = load("bad",
                              "class Raises:\n"
                              "    def __float__(self): raise ValueError('no float')\n"
                              "def on():\n"
                              "    A.level = float('nan')\n"
                              "    A.toneperiod = 'x'\n"
                              "    chip.noiseperiod = 10**400\n"
                              "    chip.envperiod = Raises()\n");
    // Recognisable values have to be in place before the frame, or a register that was kept could
    // not be told from one that was reset. Level 3 shows up as 2 * 3 + 1 = 7.
    _registers.setTP(7), _registers.setNP(5), _registers.setEP(9), _registers.setLevel4(3);
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.TP(), 7);
    EXPECT_EQ(_registers.NP(), 5);
    EXPECT_EQ(_registers.EP(), 9);
    EXPECT_EQ(_registers.level5(), 7);
    EXPECT_EQ(_log,
              "WARN program [bad] A.level is not a finite number: the register keeps its value.\n"
              "WARN program [bad] A.toneperiod is not a finite number: the register keeps its value.\n"
              "WARN program [bad] chip.noiseperiod is not a finite number: the register keeps its value.\n"
              "WARN program [bad] chip.envperiod is not a finite number: the register keeps its value.\n");
    // The module assigns the same bad values again, but each register has had its warning, so the
    // second frame is silent.
    fire(*program, 1);
    EXPECT_EQ(_log, "");
}

// A new note must not inherit tone, noise or envelope mode from the one before, so frame 0 drops
// these three flags even when on() sets nothing. The tone period and the level are left as they
// were: 123, and 2 * 9 + 1 = 19.
TEST_F(ModuleProgramTest, FrameZeroClearsTheFlagsBeforePythonRuns) {
    const auto program = load("quiet", "def on(): pass");
    _registers.setToneFlag(true), _registers.setNoiseFlag(true), _registers.setLevelMode(true);
    _registers.setTP(123), _registers.setLevel4(9);
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_FALSE(_registers.toneFlag());
    EXPECT_FALSE(_registers.noiseFlag());
    EXPECT_FALSE(_registers.levelMode());
    EXPECT_EQ(_registers.TP(), 123);
    EXPECT_EQ(_registers.level5(), 19);
}

TEST_F(ModuleProgramTest, TheModuleSeesTheShapeByNameAndAssigningItRestartsTheEnvelope) {
    // The module turns the shape's name back into a number and plays it as the envelope period, so
    // the test can read which shape Python saw. Shapes below 8 arrive as one of the eight named
    // ones: 0 and 3 as desc_hold, which is 9, and 4 and 7 as asc_flip, which is 15.
    const auto program = load("shapes",
                              "names = {desc_saw: 8, desc_hold: 9, desc_tri: 10, desc_flip: 11,\n"
                              "         asc_saw: 12, asc_hold: 13, asc_tri: 14, asc_flip: 15}\n"
                              "def on():\n"
                              "    chip.envperiod = names[chip.envshape]\n"
                              "    if note.onframe == 1: chip.envshape = asc_tri\n");
    struct Case {
        int shape, named;
    } const cases[] = {{3, 9}, {7, 15}, {0, 9}, {4, 15}, {8, 8}, {11, 11}, {13, 13}};
    for (const Case& c : cases) {
        _shape.changeShape(c.shape);
        // The count starts again after the test has set the shape itself, so that what is counted
        // from here on comes from the frames alone.
        _shape.changes = 0;
        _context.noteOn(0, 60, 100);
        fire(*program, 0);
        EXPECT_EQ(_registers.EP(), c.named) << c.shape;
        EXPECT_EQ(_shape.changes, 0) << c.shape;  // handing the shape over is no change
        fire(*program, 1);
        EXPECT_EQ(_shape.shapeIndex(), 14);
        EXPECT_EQ(_shape.changes, 1);
        // chip.envshape still holds asc_tri, but nobody assigned it during this frame, so the
        // shape is not written again. Writing it at each frame would restart the envelope each
        // time.
        fire(*program, 2);
        EXPECT_EQ(_shape.changes, 1);
    }
}

TEST_F(ModuleProgramTest, AttributesPersistBetweenFramesAndNotes) {
    // count lives on the A object, which stays the same for the life of the program. Two frames of
    // the first note and one of the second make 3; a fresh A per note would give 1.
    const auto program = load("counter",
                              "def on():\n"
                              "    A.count = getattr(A, 'count', 0) + 1\n"
                              "    A.toneperiod = A.count\n"
                              "    if note.onframe == 0 and A.count == 1: chip.envperiod = 77\n");
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    fire(*program, 1);
    _context.noteOn(100, 62, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.TP(), 3);
    // The register is spoilt behind the module's back. chip.envperiod was assigned at the very
    // first frame only, so 77 can come back only because a frame writes the attributes it finds,
    // not just those its on() has set.
    _registers.setEP(1);
    fire(*program, 1);
    EXPECT_EQ(_registers.EP(), 77);  // set once, applied again at every later frame
}

TEST_F(ModuleProgramTest, ARaisingFramePrintsItsTracebackAndKeepsWhatWasSet) {
    const auto program = load("raising",
                              "def on():\n"
                              "    A.level = 9 + note.onframe\n"
                              "    raise ValueError('broken patch')\n");
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.level5(), 19);
    EXPECT_TRUE(contains(_log, "Traceback")) << _log;
    EXPECT_TRUE(contains(_log, "raising.py\", line 4, in on\n    raise ValueError('broken patch')\n")) << _log;
    EXPECT_TRUE(contains(_log, "ValueError: broken patch")) << _log;
    fire(*program, 1);  // the next frame calls the module again; its repeat is only counted
    EXPECT_EQ(_registers.level5(), 21);
    EXPECT_EQ(_log, "");
}

// An error is known by its type, line and function. Its first occurrence prints a traceback and
// later ones only raise a count, which is reported and cleared at frame 0 of the next note. The
// last case raises while the flag is being converted, after on() has returned, and is counted in
// the same way.
TEST_F(ModuleProgramTest, AnErrorRaisedAtEveryFrameIsPrintedOnceAndCountedAtTheNextNote) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;   // the traceback's last line
        const char* repeat;  // what the count line says of the error
    } const cases[] = {
        {"raises", "def on():\n    A.level = 9\n    1 / 0\n", "ZeroDivisionError: division by zero\n",
         "ZeroDivisionError, line 4, in on"},
        // SystemExit is an error like any other here: the host's process goes on.
        {"exits", "import sys\ndef on():\n    A.level = 9\n    sys.exit(4)\n", "SystemExit: 4\n",
         "SystemExit, line 5, in on"},
        {"lies",
         "class Liar:\n    def __bool__(self): raise ValueError('no truth')\n"
         "def on():\n    A.level, A.toneflag = 9, Liar()\n",
         "ValueError: no truth\n", "ValueError, line 3, in __bool__"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = load(c.name, c.body);
        ASSERT_TRUE(*program);
        _context.noteOn(0, 60, 100);
        std::string log;
        for (int frame = 0; frame < 100; ++frame) {
            fire(*program, frame);
            log += _log;
            EXPECT_EQ(_registers.level5(), 19);  // every frame goes on with what was set
        }
        // The first and the last match are the same position, so the text occurs exactly once in
        // the log of all 100 frames.
        EXPECT_EQ(log.find("Traceback"), log.rfind("Traceback")) << log;
        EXPECT_TRUE(contains(log, "Traceback (most recent call last):\n")) << log;
        EXPECT_TRUE(contains(log, c.error)) << log;
        EXPECT_EQ(log.find(c.error), log.rfind(c.error)) << log;
        _context.noteOn(100, 62, 100);
        fire(*program, 0);  // raises again: counted towards the next line
        // Of 100 frames the first printed its traceback, which leaves 99 repeats. Comparing the
        // whole log also shows that the error raised by this very frame prints no new traceback.
        EXPECT_EQ(_log, std::string("WARN program [") + c.name +
                            "] The same error was raised 99 more times: " + c.repeat + ".\n");
        fire(*program, 1);
        EXPECT_EQ(_log, "");
        _context.noteOn(200, 62, 100);
        fire(*program, 0);
        // The two are frames 0 and 1 of the second note. Frame 0 of this third note reports before
        // its own error is counted, so that one is not included.
        EXPECT_EQ(_log, std::string("WARN program [") + c.name +
                            "] The same error was raised 2 more times: " + c.repeat + ".\n");
    }
}

TEST_F(ModuleProgramTest, ADifferentErrorPrintsItsOwnTraceback) {
    const auto program = load("kinds",
                              "class Liar:\n"
                              "    def __bool__(self): raise ValueError('no truth')\n"
                              "def on():\n"
                              "    A.toneflag = Liar()\n"
                              "    if note.onframe < 5: 1 / 0\n"
                              "    [][1]\n");
    _context.noteOn(0, 60, 100);
    // on() sets the flag and then raises. The flag's value is converted after on() has ended, and
    // that raises a second time, so one frame can meet two kinds of error, each with its own
    // traceback.
    fire(*program, 0);  // on() and the flag each raise: two tracebacks
    EXPECT_TRUE(contains(_log, "ZeroDivisionError: division by zero\n")) << _log;
    EXPECT_TRUE(contains(_log, "ValueError: no truth\n")) << _log;
    for (int frame = 1; frame < 5; ++frame) {
        fire(*program, frame);
        EXPECT_EQ(_log, "") << frame;
    }
    fire(*program, 5);
    // Frame 5 is the first to reach the last line of on(), so IndexError is new and printed. The
    // flag's ValueError is raised here too, but it is known already, which is why only one
    // traceback may appear.
    EXPECT_EQ(_log.find("Traceback"), 0u) << _log;
    EXPECT_EQ(_log.find("Traceback"), _log.rfind("Traceback")) << _log;
    EXPECT_TRUE(contains(_log, "kinds.py\", line 7, in on\n    [][1]\n")) << _log;
    EXPECT_TRUE(contains(_log, "IndexError: list index out of range\n")) << _log;
    for (int frame = 6; frame < 10; ++frame) {
        fire(*program, frame);
        EXPECT_EQ(_log, "") << frame;
    }
    _context.noteOn(100, 62, 100);
    fire(*program, 0);
    // Each kind keeps its own count: ZeroDivisionError came back at frames 1 to 4, ValueError at
    // frames 1 to 9 and IndexError at frames 6 to 9, hence 4, 9 and 4. The lines come in the order
    // in which the kinds were first raised.
    EXPECT_EQ(_log,
              "WARN program [kinds] The same error was raised 4 more times: ZeroDivisionError, line 6, in on.\n"
              "WARN program [kinds] The same error was raised 9 more times: ValueError, line 3, in __bool__.\n"
              "WARN program [kinds] The same error was raised 4 more times: IndexError, line 7, in on.\n");
}

// Four kinds of error are remembered at a time. Frames 0 to 5 bring the first four, and the
// NameError at frame 6 takes the place of the oldest. Its count must be reported at that moment,
// or the repeats at frames 1 and 2 would be lost.
TEST_F(ModuleProgramTest, AKindPushedOutByOthersHasItsCountReportedThenItsTracebackPrintedAgain) {
    const auto program = load("five",
                              "def on():\n"
                              "    k = note.onframe\n"
                              "    if k < 3: 1 / 0\n"
                              "    if k == 3: [][1]\n"
                              "    if k == 4: {}[1]\n"
                              "    if k == 5: int('x')\n"
                              "    undefined\n");
    _context.noteOn(0, 60, 100);
    for (int frame = 0; frame < 6; ++frame) {
        fire(*program, frame);
        // A traceback is due where a kind appears for the first time: at frame 0 and at frames 3,
        // 4 and 5. Frames 1 and 2 repeat the division by zero and print nothing.
        EXPECT_EQ(_log.find("Traceback") == 0, frame == 0 || frame >= 3) << frame << _log;
    }
    fire(*program, 6);  // a fifth kind: the first one goes, with its count
    const std::string pushedOut =
        "WARN program [five] The same error was raised 2 more times: ZeroDivisionError, line 4, in on.\n";
    // The 9 is the length of the word Traceback: the count line must be directly followed by the
    // new error's traceback.
    EXPECT_EQ(_log.substr(0, pushedOut.size() + 9), pushedOut + "Traceback") << _log;
    EXPECT_TRUE(contains(_log, "NameError: name 'undefined' is not defined\n")) << _log;
    fire(*program, 7);
    EXPECT_EQ(_log, "");
    _context.noteOn(100, 62, 100);
    fire(*program, 0);
    // NameError was repeated once, at frame 7, and kinds without repeats get no line. The division
    // by zero raised in this frame has been forgotten since it was pushed out, so it is printed in
    // full again.
    const std::string counted =
        "WARN program [five] The same error was raised 1 more time: NameError, line 8, in on.\n";
    EXPECT_EQ(_log.substr(0, counted.size() + 9), counted + "Traceback") << _log;
    EXPECT_TRUE(contains(_log, "ZeroDivisionError: division by zero\n")) << _log;
}

TEST_F(ModuleProgramTest, ATracebackShowsTheSourceWithoutReadingTheFile) {
    // toneperiod(0) divides by zero inside the support module, so the traceback runs through on()
    // and helper() in this file and ends in a second one. Both need their source text at hand.
    const auto program = load("gone",
                              "def helper():\n"
                              "    return note.toneperiod(0)\n"
                              "def on():\n"
                              "    helper()\n");
    ASSERT_TRUE(*program);
    // Lines shown now come from memory: the frame neither reads the file nor checks its time stamp.
    boost::filesystem::remove(_dir / "gone.py");
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_TRUE(contains(_log, "gone.py\", line 5, in on\n    helper()\n")) << _log;
    EXPECT_TRUE(contains(_log, "gone.py\", line 3, in helper\n    return note.toneperiod(0)\n")) << _log;
    // The support module's own source too.
    EXPECT_TRUE(contains(_log, "tobrelund.py\", line ")) << _log;
    EXPECT_TRUE(contains(_log, ", in toneperiod\n    return chip.clock / (")) << _log;
    EXPECT_TRUE(contains(_log, "ZeroDivisionError: float division by zero\n")) << _log;
}

TEST_F(ModuleProgramTest, TracebacksAreLaidOutAsPythonsOwn) {
    struct Case {
        const char* name;
        const char* body;
        const char* printed;  // @ stands for the module's file
    } const cases[] = {
        {"cause",
         "def on():\n"
         "    try:\n"
         "        1 / 0\n"
         "    except ZeroDivisionError as e:\n"
         "        raise ValueError('bad') from e\n",
         "Traceback (most recent call last):\n"
         "  File \"@\", line 4, in on\n"
         "    1 / 0\n"
         "ZeroDivisionError: division by zero\n"
         "\n"
         "The above exception was the direct cause of the following exception:\n"
         "\n"
         "Traceback (most recent call last):\n"
         "  File \"@\", line 6, in on\n"
         "    raise ValueError('bad') from e\n"
         "ValueError: bad\n"},
        {"context",
         "class Oops(Exception): pass\n"
         "def on():\n"
         "    try:\n"
         "        {}['key']\n"
         "    except KeyError:\n"
         "        raise Oops()\n",
         "Traceback (most recent call last):\n"
         "  File \"@\", line 5, in on\n"
         "    {}['key']\n"
         "KeyError: 'key'\n"
         "\n"
         "During handling of the above exception, another exception occurred:\n"
         "\n"
         "Traceback (most recent call last):\n"
         "  File \"@\", line 7, in on\n"
         "    raise Oops()\n"
         "context.Oops\n"},
        {"recursion",
         "def down(n):\n"
         "    return down(n + 1) if n < 50 else 1 / 0\n"
         "def on():\n"
         "    down(0)\n",
         "Traceback (most recent call last):\n"
         "  File \"@\", line 5, in on\n"
         "    down(0)\n"
         "  File \"@\", line 3, in down\n"
         "    return down(n + 1) if n < 50 else 1 / 0\n"
         "  File \"@\", line 3, in down\n"
         "    return down(n + 1) if n < 50 else 1 / 0\n"
         "  File \"@\", line 3, in down\n"
         "    return down(n + 1) if n < 50 else 1 / 0\n"
         "  [Previous line repeated 48 more times]\n"
         "ZeroDivisionError: division by zero\n"},
    };
    // The whole log must match, so nothing may be added to Python's own layout. In the recursion
    // case down() is entered for n from 0 to 50, which is 51 equal entries: three are shown and 48
    // are counted. The module's name is the case's name, hence context.Oops for an exception
    // without a message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = load(c.name, c.body);
        _context.noteOn(0, 60, 100);
        fire(*program, 0);
        std::string printed = c.printed;
        const std::string file = _dir / (std::string(c.name) + ".py");
        // Puts the real path in for each @, starting over from the front of the text each time.
        // The path itself must therefore contain no @, or the loop would go on finding it.
        for (size_t at; (at = printed.find('@')) != std::string::npos;) printed.replace(at, 1, file);
        EXPECT_EQ(_log, printed);
    }
}

// Once interrupted, a frame runs no more Python, neither the module's nor our
// look-ups into it, and the program runs none again: its notes are silent.
TEST_F(ModuleProgramTest, ARunawayFrameSuspendsItsProgram) {
    struct Case {
        const char* name;
        const char* body;
    } const cases[] = {
        {"spin", "def on():\n    sys.entered += 1\n    A.level = 9\n    while True: pass\n"},
        // Catching the interruption only earns another one.
        {"stubborn",
         "def on():\n"
         "    sys.entered += 1\n"
         "    A.level = 9\n"
         "    try:\n"
         "        while True: pass\n"
         "    except BaseException:\n"
         "        pass\n"
         "    while True: pass\n"},
        // Each look-up of a missing name would run away on a budget of its own.
        {"lookups",
         "import types\n"
         "class Looping(types.ModuleType):\n"
         "    def __getattr__(self, name):\n"
         "        if name in ('note', 'chip', 'A'):\n"
         "            sys.entered += 1\n"
         "            while True: pass\n"
         "        raise AttributeError(name)\n"
         "looping = Looping(__name__)\n"
         "looping.program = program\n"
         "looping.on = lambda: None\n"
         "sys.modules[__name__] = looping\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of entries is kept in sys because it has to be reachable from outside even
        // when a module has put another object in its own place, as the last case does. It is
        // raised before each endless loop starts.
        const auto program = load(c.name, std::string("import sys\nsys.entered = 0\n") + c.body);
        ASSERT_TRUE(*program);
        // The program has an interpreter of its own, so the count must be read by a task run
        // there; __import__('sys') then gives that interpreter's sys and not another one's. The
        // result is Python's repr, hence the comparison with the string 1.
        const auto entered = [&] {
            std::string count;
            program->runTask([&] { count = pyRepr("__import__('sys').entered"); });
            return count;
        };
        _context.noteOn(0, 60, 100);
        const auto start = std::chrono::steady_clock::now();
        fire(*program, 0);
        // The frame's budget is 20 ms. The limit here is far wider, to allow for a slow machine
        // while still failing if the case that catches its first interruption went on for long.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // For the module with the looping look-ups this means that the first missing name was
        // asked for and the others were not.
        EXPECT_EQ(entered(), "1");
        EXPECT_TRUE(contains(_log, std::string("ERROR watchdog [") + c.name +
                                       "] Frame ran over 20 ms: interrupted. The program is silent until its file "
                                       "changes.\n"))
            << _log;
        // The modules that set A.level to 9 did so before they began to loop, yet the level is 0
        // here: an interrupted frame silences the note instead of playing what was set so far.
        EXPECT_EQ(_registers.level5(), 1);
        EXPECT_FALSE(_registers.toneFlag());
        // Later frames and even a new note must leave the count of entries at 1 and the log empty.
        // The suspension belongs to the program, not to the note in which it began.
        for (int frame = 1; frame < 3; ++frame) fire(*program, frame);
        _context.noteOn(0, 62, 100);
        fire(*program, 0);
        EXPECT_EQ(entered(), "1");
        EXPECT_EQ(_registers.level5(), 1);
        EXPECT_EQ(_log, "");
    }
}

// Frames under the watchdog's budget but longer than the host's block: one line per program.
TEST_F(ModuleProgramTest, FramesLongerThanTheHostBlockAreSaidSoOnce) {
    const auto program = load("slow",
                              "import time\n"
                              "def on():\n"
                              "    t = time.monotonic()\n"
                              "    while time.monotonic() < t + 0.003: pass\n");
    ASSERT_TRUE(*program);
    // 64 samples at 48000 a second last 1.33 ms. The frame spins for 3 ms, longer than that but
    // well below the 20 ms at which it would be interrupted.
    _context.setHostBlock(64, 48000);  // 1.3 ms
    _context.noteOn(0, 60, 100);
    std::string lines;
    // Twice the number of frames is fired so that a warning given again after another SLOW_FRAMES
    // would show up as a second line.
    for (int frame = 0; frame < 2 * ModuleProgram::SLOW_FRAMES; ++frame) {
        fire(*program, frame);
        lines += _log;
    }
    const std::string line = "WARN program [slow] Frames take ";
    ASSERT_TRUE(contains(lines, line)) << lines;
    EXPECT_TRUE(contains(
        lines, " ms, longer than the host's block period of 1.3 ms: every block with a frame in it is late.\n"))
        << lines;
    EXPECT_EQ(lines.find(line), lines.rfind(line)) << lines;
    // The same frames in a block that holds them: nothing said.
    const auto fast = load("slow", "import time\ndef on(): time.sleep(0.001)\n");
    // 4096 samples last about 85 ms, far more than a frame that sleeps for 1 ms. This is a newly
    // loaded program, so its silence does not come from the warning the first one has already
    // given.
    _context.setHostBlock(4096, 48000);
    lines.clear();
    for (int frame = 0; frame < 2 * ModuleProgram::SLOW_FRAMES; ++frame) {
        fire(*fast, frame);
        lines += _log;
    }
    EXPECT_EQ(lines, "");
}

// A is looked up again after on() has returned, so the level 4 set on the old object does not
// reach the register. The replaced names stay replaced, and the next frame already fails while it
// hands over the note, yet neither frame brings the caller down.
TEST_F(ModuleProgramTest, AModuleThatReplacesItsObjectsStillFires) {
    const auto program = load("hostile",
                              "def on():\n"
                              "    global note, chip, A\n"
                              "    A.level = 4\n"
                              "    note, chip, A = None, 5, 'x'\n");
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.level5(), 1);  // A is a string now: no level attribute
    fire(*program, 1);
    EXPECT_TRUE(contains(_log, "AttributeError")) << _log;  // assigning to None and 5 fails, and says so
}

// What the module's globals hold now is what a frame calls, and a module's own
// __getattr__ is asked again at every frame: it may answer differently each time.
TEST_F(ModuleProgramTest, EachFrameCallsWhatTheModuleHoldsNow) {
    struct Case {
        const char* name;
        const char* body;
    } const cases[] = {
        {"rebinding", "def on():\n    global on\n    A.level = 5\n    on = lambda: setattr(A, 'level', 6)\n"},
        // Another module in its place in sys.modules: its on() from the next frame on.
        {"replaced",
         "import sys, types\n"
         "def on():\n"
         "    A.level = 5\n"
         "    other = types.ModuleType(__name__)\n"
         "    other.A, other.note, other.chip = A, note, chip\n"
         "    other.on = lambda: setattr(A, 'level', 6)\n"
         "    sys.modules[__name__] = other\n"},
        {"asked",
         "calls = []\n"
         "def __getattr__(name):\n"
         "    if name != 'on': raise AttributeError(name)\n"
         "    calls.append(name)\n"
         "    return lambda: setattr(A, 'level', 3 + len(calls))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = load(c.name, c.body);
        ASSERT_TRUE(*program);
        _context.noteOn(0, 60, 100);
        fire(*program, 0);
        // In the case that answers through __getattr__, the level is 3 plus the number of times on
        // was asked for. The load asks once to see that there is an on(), and frame 0 asks again,
        // which makes 5; frame 1 asks a third time and makes 6.
        EXPECT_EQ(_registers.level5(), 2 * 5 + 1);
        fire(*program, 1);
        EXPECT_EQ(_registers.level5(), 2 * 6 + 1);
        EXPECT_EQ(_log, "");
    }
}

// A patch may give the support objects' classes attributes of their own: the
// frame's reads and writes go through them from then on.
TEST_F(ModuleProgramTest, WhatAPatchAddsToASupportClassStandsInForTheRegister) {
    // The first two cases change what is read from the support objects: a property that returns 7,
    // and a class attribute found because it is looked up through the class. The third changes
    // what is written: the frame number is handed to the patch's setter, which turns it into a
    // tone period.
    struct Case {
        const char* name;
        const char* body;
        int (*read)(const Registers&);
        int expected;
    } const cases[] = {
        {"property", "type(A).level = property(lambda self: 7)\ndef on(): pass\n",
         [](const Registers& s) { return s.level5(); }, 2 * 7 + 1},
        {"attribute", "def on():\n    type(chip).noiseperiod = 5\n", [](const Registers& s) { return s.NP(); }, 5},
        {"setter",
         "type(note).onframe = property(lambda self: 0, lambda self, frame: setattr(A, 'toneperiod', frame + 100))\n"
         "def on(): pass\n",
         [](const Registers& s) { return s.TP(); }, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = load(c.name, c.body);
        ASSERT_TRUE(*program);
        _context.noteOn(0, 60, 100);
        fire(*program, 0);
        // The setter needs a frame number other than 0 to show that it was given the real one:
        // frame 3 makes 3 + 100 = 103, whereas its getter would have answered 0.
        fire(*program, 3);
        EXPECT_EQ(c.read(_registers), c.expected);
        EXPECT_EQ(_log, "");
    }
}

// A register's value converts in the patch's own code (__float__, __bool__),
// which may set a register read after it: that one is read as it is then.
TEST_F(ModuleProgramTest, ARegisterSetWhileAnotherConvertsIsReadAsItIsThen) {
    // A.level is read first, and converting it sets the two periods to 99 and 77 over the 5s from
    // on(). Collecting all attributes before converting the first would play 5 and 5 instead, so
    // reading and converting have to go register by register.
    const auto program = load("converting",
                              "class Level:\n"
                              "    def __float__(self):\n"
                              "        A.toneperiod = 99\n"
                              "        chip.envperiod = 77\n"
                              "        return 9.0\n"
                              "def on():\n"
                              "    A.level = Level()\n"
                              "    A.toneperiod = 5\n"
                              "    chip.envperiod = 5\n");
    ASSERT_TRUE(*program);
    _context.noteOn(0, 60, 100);
    fire(*program, 0);
    EXPECT_EQ(_registers.level5(), 2 * 9 + 1);
    EXPECT_EQ(_registers.TP(), 99);
    EXPECT_EQ(_registers.EP(), 77);
    EXPECT_EQ(_log, "");
}

TEST_F(ModuleProgramTest, AReplacedNoteOrChipIsReportedOncePerAttribute) {
    const auto program = load("replaces",
                              "def on():\n"
                              "    global note, chip\n"
                              "    note, chip = None, 5\n");
    const std::string prefix = "WARN program [replaces] Cannot set ";
    const std::string none = ": AttributeError: 'NoneType' object has no attribute '";
    const std::string number = ": AttributeError: 'int' object has no attribute '";
    _context.noteOn(0, 60, 100);
    // This frame hands over the note before on() replaces the objects, so its writes succeed.
    // Reading registers from the number that now stands for chip is not reported either, hence the
    // empty log.
    fire(*program, 0);
    EXPECT_EQ(_log, "");
    fire(*program, 1);
    // These are the writes made at a frame inside a note, in the order in which they are made.
    // Each one fails by itself, and the frame goes on to the next attribute.
    EXPECT_EQ(_log, prefix + "chip.envshapechanged" + number + "envshapechanged'\n" +  //
                        prefix + "note.onframe" + none + "onframe'\n" +                //
                        prefix + "note.alpha" + none + "alpha'\n" +                    //
                        prefix + "note.beta" + none + "beta'\n");
    // The same writes fail again here, but each attribute has had its line.
    fire(*program, 2);
    EXPECT_EQ(_log, "");
    // The release brings one more write, note.offframe, and that is the only attribute not
    // reported yet.
    fire(*program, 3, 0);
    EXPECT_EQ(_log, prefix + "note.offframe" + none + "offframe'\n");
    _context.noteOn(100, 62, 100);
    // The first frame of a note writes more than the later ones do. alpha, beta and the others
    // reported during the first note are missing from this list, so a new note does not make the
    // reports start again.
    fire(*program, 0);
    EXPECT_EQ(_log, prefix + "note.freq" + none + "freq'\n" +                //
                        prefix + "note.velocity" + none + "velocity'\n" +    //
                        prefix + "note.key" + none + "key'\n" +              //
                        prefix + "chip.envshape" + number + "envshape'\n" +  //
                        prefix + "note.bend" + none + "bend'\n" +            //
                        prefix + "note.mod" + none + "mod'\n" +              //
                        prefix + "note.pressure" + none + "pressure'\n");
    fire(*program, 1);
    EXPECT_EQ(_log, "");
}

}  // namespace

namespace {

TEST_F(ModuleProgramTest, TheControlPortsReachEveryFrame) {
    const auto program = load(
        "knobs", "def on():\n    A.toneperiod = 1000 + 500 * note.alpha\n    chip.envperiod = 1000 + 500 * note.beta");
    struct Case {
        const float *alpha, *beta;
        int TP, EP;
    };
    // Ports are handed over as pointers, so the values need named variables that live until the
    // frames have run. The cases cover a missing port, which reads as 0, a value beyond the range,
    // where 3 is held to 1 and gives 1500, and a NaN, which reads as 0 and gives 1000.
    const float half = .5f, low = -1, beyond = 3, nan = NAN;
    const Case cases[] = {{nullptr, nullptr, 1000, 1000}, {&half, &low, 1250, 500}, {&beyond, &nan, 1500, 1000}};
    _context.noteOn(0, 60, 100);
    int frame = 0;
    for (const Case& c : cases) {
        _context.setControls(c.alpha, c.beta);
        // The frames 0, 1 and 2 belong to one note, so the changed values can only arrive if the
        // ports are read at later frames too. The counter has moved on by the time the checks
        // print it, so a failure names the number after the frame it means.
        fire(*program, frame++);
        EXPECT_EQ(_registers.TP(), c.TP) << frame;
        EXPECT_EQ(_registers.EP(), c.EP) << frame;
    }
}

// A port that keeps its value is handed over again all the same, over whatever
// the patch did to it, and with its sign: -0.0 is no 0.0.
TEST_F(ModuleProgramTest, AnUnchangedPortOverwritesWhatThePatchSet) {
    // Each entry spoils note.alpha in another way: by assigning it, deleting it, writing past it
    // into the instance's dictionary or exchanging that dictionary for a copy.
    const char* const disturbances[] = {
        "pass",  // nothing: the port's float is still there
        "note.alpha = 1",
        "del note.alpha",
        "note.__dict__['alpha'] = 2",
        "note.__dict__ = dict(note.__dict__, alpha=3)",
    };
    int module = 0;
    for (const char* disturbance : disturbances) {
        // Each module gets a name of its own, by which the task below finds it again.
        const std::string name = "overwrite" + std::to_string(module++);
        const auto program = load(
            name, std::string("seen = []\ndef on():\n    seen.append(repr(note.alpha))\n    ") + disturbance + "\n");
        const float half = .5f, zero = 0.0f, negativeZero = -0.0f;
        _context.noteOn(0, 60, 100);
        int frame = 0;
        // The module records the value before it disturbs it, so damage done in one frame would
        // show in the next. Equal neighbours, 0.5 twice and -0.0 twice, test the port that did not
        // change; the step from 0.0 to -0.0 tests a change that a plain comparison of the numbers
        // would miss.
        for (const float* alpha : {&half, &half, &zero, &negativeZero, &negativeZero}) {
            _context.setControls(alpha, nullptr);
            fire(*program, frame++);
        }
        std::string seen;
        // Importing by name inside the program's interpreter returns the module that is already
        // loaded there, with the list its frames have filled.
        program->runTask([&] { seen = pyRepr("__import__('" + name + "').seen"); });
        // The values were kept as repr strings because 0.0 == -0.0 holds in Python, while their
        // texts differ.
        EXPECT_EQ(seen, "['0.5', '0.5', '0.0', '-0.0', '-0.0']") << disturbance;
    }
}

}  // namespace
