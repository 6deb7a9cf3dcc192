// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module.h"

#include <sys/stat.h>

#include "config/config.h"
#include "engine/py/fixture.h"

namespace {

// The expected clock text is how C++ prints the double 2000000 by default, and Python reads it
// back as the float 2000000.0. No percent sign may remain anywhere in the text, so a Python modulo
// or percent format added to the module would fail here too.
TEST(Module, TextSubstitutesTheChipConstants) {
    const std::string text = Module::text(Config());
    EXPECT_TRUE(contains(text, "    clock = 2e+06\n")) << text;
    EXPECT_EQ(text.find('%'), std::string::npos);
    size_t eights = 0;
    // Stepping one past each match keeps find from returning the same position forever.
    for (size_t at = 0; (at = text.find("(8 * ", at)) != std::string::npos; ++at) ++eights;
    EXPECT_EQ(eights, 3u);
}

TEST(Module, PrivateDirectoryRemovedAtUnload) {
    testing::internal::CaptureStderr();
    boost::filesystem::path dir;
    {
        // The inner block ends the module's life before the log is read, because the directory is
        // deleted and the deletion logged on destruction.
        const Module module{Config()};
        dir = module.dir();
        ASSERT_FALSE(dir.empty());
        struct stat info {};
        ASSERT_EQ(stat(dir.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries, leaving owner-only access.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(boost::filesystem::exists(dir / "tobrelund.py"));
        EXPECT_EQ(dir.parent_path(), boost::filesystem::temp_directory_path());
        // Another module never reuses it.
        const Module other{Config()};
        // Both modules are alive here, so their directories must differ at the same moment.
        EXPECT_NE(other.dir(), dir);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(boost::filesystem::exists(dir));
    EXPECT_TRUE(contains(log, "DEBUG module Deleting: " + dir.string() + "\n")) << log;
}

TEST(Module, NoTemporaryDirectoryIsLoggedNotThrown) {
    // Boost consults TMPDIR first and reports an error when it names no existing directory, so
    // this must be set before the module is built.
    const ScopedEnv tmp("TMPDIR", "/nonexistent/tobrelund-tmp");
    testing::internal::CaptureStderr();
    {
        const Module module{Config()};
        EXPECT_TRUE(module.dir().empty());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "ERROR module No temporary directory for the support module: ")) << log;
    // With no directory created, destruction has nothing to delete and must not log that it did.
    EXPECT_FALSE(contains(log, "Deleting")) << log;
}

// The generated module, imported in a sub-interpreter as a program module would.
class SupportModule : public testing::Test {
protected:
    void check(const std::vector<std::pair<std::string, std::string>>& cases) {
        const Module module{Config()};
        // Declared after the module, the interpreter is destroyed first, so the directory it
        // imports from outlives it.
        const Interpreter interpreter(module.dir(), "", testPython());
        interpreter.runTask([&] {
            Interpreter::execute("import tobrelund as t");
            // The cases share one interpreter and run in order, so names and attributes set by one
            // are seen by those after it. Expected values are Python reprs: strings keep their
            // quotes, and exec yields None.
            for (const auto& [expression, expected] : cases) EXPECT_EQ(pyRepr(expression), expected) << expression;
        });
    }
};

// Sorting puts capitals before lower case. A new public name in the module must be added here.
TEST_F(SupportModule, ExactlyThePublicNames) {
    check({{"sorted(n for n in dir(t) if not n.startswith('_'))",
            "['A', 'Poly', 'asc_flip', 'asc_hold', 'asc_saw', 'asc_tri', 'chip', 'desc_flip', 'desc_hold', "
            "'desc_saw', 'desc_tri', 'note', 'program']"}});
}

// Only the saw and tri shapes carry a wavelength; for the others getattr falls back to None.
TEST_F(SupportModule, Shapes) {
    check({
        {"[(s.index, getattr(s, 'wavelength', None)) for s in (t.desc_saw, t.desc_hold, t.desc_tri, t.desc_flip, "
         "t.asc_saw, t.asc_hold, t.asc_tri, t.asc_flip)]",
         "[(8, 32), (9, None), (10, 64), (11, None), (12, 32), (13, None), (14, 64), (15, None)]"},
    });
}

// Tuples run setattr first, then the index picks the result. At 440 Hz the tone period is 2000000
// / (16 * 440) = 284.09, and the desc_saw envelope period is 2000000 / (8 * 32 * 440) = 17.7557.
// Adding 12 doubles the frequency without altering the note itself. Assigning the same shape again
// still marks it changed. The message is saved in reason because Python unbinds e when the except
// clause ends.
TEST_F(SupportModule, ChipNoteAndProgram) {
    check({
        {"t.chip.clock", "2000000.0"},
        {"(setattr(t.note, 'freq', 440.0), round(t.note.toneperiod(), 2))[1]", "284.09"},
        {"round(t.note.toneperiod(440), 2)", "284.09"},
        {"((t.note + 12).freq, t.note.freq)", "(880.0, 440.0)"},
        {"((t.note - 12).freq, (12 + t.note).freq, (t.note - -0.5).freq == (t.note + 0.5).freq)",
         "(220.0, 880.0, True)"},
        {"(setattr(t.chip, 'envshape', t.desc_saw), round(t.note.envperiod(), 4))[1]", "17.7557"},
        {"(setattr(t.chip, 'envperiod', 10), t.chip.envfreq())[1]", "781.25"},
        {"(setattr(t.chip, 'envshapechanged', 0), setattr(t.chip, 'envshape', t.desc_saw), t.chip.envshapechanged)[2]",
         "True"},
        {"t.program.rate", "50"},
        {"exec('try:\\n t.chip.envshape = \"desc_saw\"; t.note.envperiod()\\nexcept TypeError as e: reason = str(e)')",
         "None"},
        {"reason",
         "\"chip.envshape takes one of desc_saw, desc_hold, desc_tri, desc_flip, asc_saw, asc_hold, asc_tri, "
         "asc_flip, not 'desc_saw'\""},
    });
}

// VxN repeats V N times, so 0x10 is ten zeros, not hexadecimal. N>V takes N equal steps from the
// preceding value and ends on V: 0 4>1 moves by 0.25. Indexing past the end gives the last value.
TEST_F(SupportModule, Poly) {
    check({
        {"t.Poly('1 2>3').v", "[1.0, 2.0, 3.0]"},
        {"t.Poly('5x3').v", "[5.0, 5.0, 5.0]"},
        {"t.Poly('0 4>1').v", "[0.0, 0.25, 0.5, 0.75, 1.0]"},
        {"t.Poly('0 4>1')[10]", "1.0"},
        {"t.Poly('0x10').v", "[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]"},
    });
}

// Checked when built, so that a module with a bad word fails to load and says why.
TEST_F(SupportModule, PolyRefusesABadWordByName) {
    // The first case defines the helper that the rest call; it returns None if the script is
    // accepted, which matches no expected message. Scripts such as 1 2.5>3 begin with a valid
    // value so that the ramp has a start and the refusal comes from the word under test.
    check({
        {"exec('def refusal(script):\\n try: t.Poly(script)\\n"
         " except Exception as e: return f\"{type(e).__name__}: {e}\"')",
         "None"},
        {"refusal('3>6')",
         "\"ValueError: Poly word '3>6' ramps from the value before it, and there is none: start with a value, as in "
         "'0 3>6'\""},
        {"refusal('15 x3')", "\"ValueError: Poly word 'x3': expected VxN with V a number\""},
        {"refusal('')", "\"ValueError: Poly('') has no words: expected at least one value, as in Poly('15 14 12')\""},
        {"refusal('1 loud')", "\"ValueError: Poly word 'loud': expected a number\""},
        {"refusal('5x0')", "\"ValueError: Poly word '5x0': expected VxN with N a whole number of 1 or more\""},
        {"refusal('1 2.5>3')", "\"ValueError: Poly word '2.5>3': expected N>V with N a whole number of 1 or more\""},
        {"refusal('1 4>up')", "\"ValueError: Poly word '4>up': expected N>V with V a number\""},
        {"refusal(15)", "\"TypeError: Poly takes a string of words, as in Poly('15 14 12x3 4>0'), not int\""},
    });
}

}  // namespace
