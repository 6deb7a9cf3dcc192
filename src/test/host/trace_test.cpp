// SPDX-License-Identifier: GPL-2.0-or-later
// tobrelund-trace as a patch author runs it: the frames of an example patch,
// a traceback on its frame, the WAV through the chip, and its error lines.

#include <cairo.h>
#include <sndfile.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../../../tools/patch-trace/plot.h"
#include "process.h"
#include "temp_dir.h"
#include "wav_file.h"

namespace {

// Runs tobrelund-trace on example patches and on small patches the tests write, and checks its
// text, its WAV, its plot and its error lines. CSV output is cut up by lines and fields; its row 0
// is the header, so frame n is row n + 1. Sound is measured with the WAV helpers, and the PNG plot
// is read back pixel by pixel through Picture. A patch that raises or warns while it plays still
// gives exit code 0, with the trouble in that frame's last column, whereas a bad option or a patch
// that cannot be loaded gives exit code 1 and one line on standard error.
ProcessResult trace(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TOBRELUND_TRACE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // The tests compare standard error whole, so print_suppressions=0 keeps LeakSanitizer from
    // listing the suppressions it used there. LSAN_SUPPRESSIONS must be a string literal, since it
    // is joined to the text before it at compile time.
    return runProcess(argv, {{"LSAN_OPTIONS", "print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS}});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty last element, so the row counts in the tests
    // are exact.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    // Splits at every comma, quoted or not, so it suits only rows whose printed and errors columns
    // hold no comma. An empty last field would be dropped, but those columns are quoted even when
    // empty, so a row keeps its 15 fields.
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

class TraceTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the patch is complete on
        // disk before the tool reads it.
        std::ofstream(dir / name) << text;
        return dir / name;
    }
    TempDir dir;
};

TEST_F(TraceTest, ThePluckedLeadFallsFrameByFrameAtTheNotesPeriod) {
    const auto r = trace({TOBRELUND_EXAMPLES "/pluck.py", "-n", "69", "-l", "0.2", "-f", "14", "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto rows = lines(r.out);
    // One header row and the 14 frames asked for.
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0],
              "frame,time,off,tone_period,tone_hz,noise_period,env_period,level,level_mode,tone,noise,"
              "env_shape,env_restart,printed,errors");
    // The 0.2 s note is released at frame 10, which means 50 frames a second. The level then drops
    // from 10 to 4 at once and reaches 0 at frame 13.
    const int levels[] = {15, 14, 13, 12, 12, 11, 11, 10, 10, 10, 4, 2, 1, 0};  // released at frame 10
    for (int frame = 0; frame < 14; ++frame) {
        const auto f = fields(rows[size_t(frame) + 1]);
        ASSERT_EQ(f.size(), 15u) << rows[size_t(frame) + 1];
        EXPECT_EQ(f[0], std::to_string(frame));
        // The off column is empty while the note is held and then counts frames from the release:
        // 0 at frame 10, 3 at frame 13.
        EXPECT_EQ(f[2], frame < 10 ? "" : std::to_string(frame - 10));
        EXPECT_EQ(f[3], "284");  // 125000 / 440 Hz
        EXPECT_EQ(f[7], std::to_string(levels[frame])) << "frame " << frame;
        EXPECT_EQ(f[9], levels[frame] ? "1" : "0");  // the tone goes off with level 0, which still sounds
        EXPECT_EQ(f[10], "0");
    }
}

TEST_F(TraceTest, PrintsAndTracebacksLandOnTheirFrameAndRestartsAreShown) {
    const std::string patch = write("talk.py",
                                    "from tobrelund import *\nprogram.index = 1\n"
                                    "def on():\n"
                                    "    print('at', note.onframe)\n"
                                    "    if note.onframe == 1: chip.envshape = asc_tri\n"
                                    "    if note.onframe == 2: raise ValueError('broken')\n");
    const auto r = trace({patch, "-f", "3", "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 4u);
    // Rows are compared from the shape name onward, because the traceback holds commas that fields
    // would split. If the name is missing, find gives npos and substr throws, which fails the
    // test.
    EXPECT_EQ(rows[1].substr(rows[1].find("desc_hold")), "desc_hold,0,\"at 0\",\"\"");
    // Setting the shape at frame 1 flags a restart on that frame alone: the next row keeps asc_tri
    // but shows 0 again.
    EXPECT_EQ(rows[2].substr(rows[2].find("asc_tri")), "asc_tri,1,\"at 1\",\"\"");
    EXPECT_EQ(rows[3].substr(rows[3].find("asc_tri")),
              "asc_tri,0,\"at 2\",\"Traceback (most recent call last): | File \"\"" + patch +
                  "\"\", line 6, in on | if note.onframe == 2: raise ValueError('broken') | ValueError: broken\"");
}

TEST_F(TraceTest, AMisspeltRegisterOrAShapeByNameIsToldOnTheFrameThatSetIt) {
    const std::string patch = write("mine.py",
                                    "from tobrelund import *\nprogram.index = 1\n"
                                    "def on():\n"
                                    "    A.toneflag = 1\n"
                                    "    if note.onframe >= 1: A.volume = 15\n"
                                    "    if note.onframe == 3: chip.envshape = 'asc_tri'\n");
    const auto r = trace({patch, "-f", "4", "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 5u);
    // Takes the last quoted column, from the last comma followed by a quote. This holds only while
    // no message contains that pair itself.
    const auto errors = [&](size_t row) { return rows[row].substr(rows[row].rfind(",\"")); };
    EXPECT_EQ(errors(1), ",\"\"");
    // Row 2 is frame 1, the first on which the patch sets A.volume. The name in brackets is the
    // file name without .py.
    EXPECT_EQ(errors(2), ",\"WARN program [mine] A.volume is not a register of A; did you mean A.level?\"");
    EXPECT_EQ(errors(3), ",\"\"");  // once per program and name
    EXPECT_EQ(errors(4),
              ",\"WARN program [mine] chip.envshape takes one of desc_saw, desc_hold, desc_tri, desc_flip, asc_saw, "
              "asc_hold, asc_tri, asc_flip, not a str: the envelope keeps its shape.\"");
    // The refused value changes nothing: the shape stays desc_hold and no restart is flagged.
    EXPECT_NE(rows[4].find(",desc_hold,0,"), std::string::npos) << rows[4];
}

TEST_F(TraceTest, TheTableNamesThePatchAndItsProgram) {
    const auto r = trace({TOBRELUND_EXAMPLES "/kick.py", "-f", "2", "-v", "64", "--rate", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = lines(r.out);
    // A summary line, the column heads and two frames.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "# kick.py: program 42, 100 frames a second; note 69, velocity 64, held 1 s");
    // Only the start of the row is compared. A period of 625 is 125000 / 625 = 200 Hz, and 679 in
    // the next row gives 184.09; at 100 frames a second, frame 1 falls at 0.010 s. The dash stands
    // where a released note would show its frames since the release.
    EXPECT_EQ(rows[2].rfind("    0   0.000    -   625   200.00", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("    1   0.010    -   679   184.09", 0), 0u) << rows[3];
}

TEST_F(TraceTest, TheAlphaControlReachesThePatch) {
    // The vibrato's depth: none at -1, double at 1.
    for (const auto& [alpha, swing] : {std::pair{"-1", 0}, std::pair{"1", 20}}) {
        const auto r = trace({TOBRELUND_EXAMPLES "/vibrato.py", "-f", "40", "--csv", "--alpha", alpha});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Starting from the far ends lets the first row replace both. If there were no rows, hi -
        // lo would be -4095 and the check would fail instead of passing by default.
        int lo = 4095, hi = 0;
        for (const auto& row : lines(r.out)) {
            if (row.rfind("frame", 0) == 0) continue;
            const int period = std::stoi(fields(row)[3]);
            lo = std::min(lo, period), hi = std::max(hi, period);
        }
        EXPECT_NEAR(hi - lo, swing, 2) << alpha;  // 0.6 semitones either side of 284 is about 10 either way
    }
}

TEST_F(TraceTest, TheWavFileIsTheNoteThroughTheChip) {
    // Also when the patch closed standard error at import (past the refusals, through
    // ctypes): the WAV gets a descriptor of its
    // own, never the one the log writes to. Float WAV as readers expect it: sox says nothing.
    std::ifstream pluck(TOBRELUND_EXAMPLES "/pluck.py");
    // CDLL(None) reaches the C library already loaded in the process, so close(2) frees descriptor
    // 2 itself, behind Python's back. The system hands out the lowest free number, so the next
    // file opened could become descriptor 2 and receive log text among its samples. The rest of
    // the patch is pluck.py unchanged, so the same checks fit both.
    const std::string closing = write("closing.py", "import ctypes\nctypes.CDLL(None).close(2)\n" +
                                                        std::string(std::istreambuf_iterator<char>(pluck), {}));
    for (const std::string& patch : {std::string(TOBRELUND_EXAMPLES "/pluck.py"), closing}) {
        const std::string wav = dir / "pluck.wav";
        const auto r = trace({patch, "-l", "0.5", "-s", "1", "-o", wav, "-r", "48000"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Audio a = readWav(wav);
        ASSERT_EQ(a.channels, 1) << patch;
        EXPECT_EQ(a.rate, 48000);
        EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(a.channel[0].size(), 48000u) << patch;
        // 58 bytes come before the samples and each mono sample takes 4, 192058 in all. The exact
        // size also catches stray text written into the file and anything added after the samples.
        EXPECT_EQ(std::filesystem::file_size(wav), 58 + 48000 * 4u) << patch;
        // Measured from 0.1 s to the release at 0.5 s.
        EXPECT_NEAR(crossingFrequency(a.channel[0], 4800, 24000, 48000), 440.14, 0.2);
        // The pluck falls while it is held: the first 20 ms must be more than twice as loud as the
        // last 0.1 s before the release.
        EXPECT_GT(medianLevel(a.channel[0], 0, 960), 2 * medianLevel(a.channel[0], 19200, 24000));
        const auto sox = runProcess({"/usr/bin/soxi", wav});
        EXPECT_EQ(sox.exitCode, 0);
        EXPECT_EQ(sox.err, "") << patch;
    }
}

TEST_F(TraceTest, MistakesGiveOneLineAndFail) {
    const std::string syntax = write("syntax.py", "from tobrelund import *\ndef on(:\n");
    const std::string raises = write("raises.py", "from tobrelund import *\nlevels = Poly('3>1')\ndef on(): pass\n");
    // This patch has no on() and so cannot be loaded, yet the option cases below use it and expect
    // a message about the option. They therefore also check that the options are judged before the
    // patch is loaded.
    const std::string silent = write("silent.py", "from tobrelund import *\n");
    // The suffix decides here: the file exists, but the message is about its name.
    const std::string notPy = write("patch.txt", "");
    const std::string unlisted = write("unlisted.py", "from tobrelund import *\nprogram.index = 300\ndef on(): pass\n");
    // Complete but for program.index. The tool must refuse it, because the plug-in would never
    // play it.
    const std::string unnumbered = write("unnumbered.py", "from tobrelund import *\ndef on(): pass\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, "no patch given (see --help)"},
        {{dir / "none.py"}, "cannot read " + dir / "none.py" + ": No such file or directory"},
        {{dir.path() + "/.py"}, "cannot read " + dir.path() + "/.py: No such file or directory"},
        {{notPy}, "bad patch '" + notPy + "': expected a file NAME.py"},
        {{syntax}, "cannot load " + syntax + ": SyntaxError: invalid syntax (line 2)"},
        {{raises},
         "cannot load " + raises +
             ": ValueError: Poly word '3>1' ramps from the value before it, and there is none: "
             "start with a value, as in '0 3>1' (line 2)"},
        {{silent}, "cannot load " + silent + ": No on() function to call at each frame."},
        {{unlisted}, "cannot load " + unlisted + ": program.index must be a number from 0 to 255, not 300"},
        {{unnumbered},
         "cannot load " + unnumbered +
             ": it has no program.index, so the plug-in will never play it "
             "(give it one, for example program.index = 1)"},
        {{silent, "-n", "128"}, "bad note '128': expected a whole number from 0 to 127"},
        {{silent, "-v", "0.5"}, "bad velocity '0.5': expected a whole number from 0 to 127"},
        {{silent, "-l", "-1"}, "bad note length '-1': expected a number from 0 to 3600"},
        {{silent, "--rate", "0"}, "bad frame rate '0': expected a number from 0.01 to 10000"},
        {{silent, "--beta", "2"}, "bad beta '2': expected a number from -1 to 1"},
        {{silent, "-f", "2", "-s", "1"}, "give --frames or --seconds, not both"},
        {{silent, "--loud"}, "unknown option --loud (see --help)"},
        {{silent, "-o"}, "option -o needs a value"},
        {{silent, "extra"}, "unexpected argument extra (see --help)"},
        {{silent, "--plot", dir / "note.jpg"},
         "bad plot file '" + dir / "note.jpg" + "': expected a name ending in .png or .svg"},
        {{TOBRELUND_EXAMPLES "/pluck.py", "-o", dir / "no/such.wav"},
         "cannot write " + dir / "no/such.wav" + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto r = trace(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.err, "tobrelund-trace: " + c.message + "\n");
        // Nothing may reach standard output on failure, so a program reading the CSV gets no
        // partial table.
        EXPECT_EQ(r.out, "") << c.message;
    }
}

// A picture read back through cairo: the colour at a point, and where dark ink lies in a column.
class Picture {
public:
    // Cairo returns a surface in an error state, not null, when the file is missing or broken, so
    // construction cannot report failure: check ok() before reading pixels.
    explicit Picture(const std::string& png) : _surface(cairo_image_surface_create_from_png(png.c_str())) {}
    ~Picture() { cairo_surface_destroy(_surface); }
    // The object holds the one reference to its surface. A copy would make two destructors release
    // it.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(_surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(_surface); }
    int height() const { return cairo_image_surface_get_height(_surface); }
    // Red, green and blue, 0 to 255.
    std::array<int, 3> at(int x, int y) const {
        // Cairo requires a flush before the pixel memory is read directly, so that pending drawing
        // is in it.
        cairo_surface_flush(_surface);
        const unsigned char* row =
            cairo_image_surface_get_data(_surface) + y * cairo_image_surface_get_stride(_surface);
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        // Cairo's 32-bit formats keep red, green and blue in bits 16-23, 8-15 and 0-7 of a
        // native-endian word, so reading the whole word works on either byte order.
        return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    }
    // The rows from..to in column x that are dark grey or black, as the waveform is drawn.
    int inkIn(int x, int from, int to) const {
        int n = 0;
        for (int y = from; y < to; ++y) {
            const auto c = at(x, y);
            n += c[0] < 80 && c[1] < 80 && c[2] < 80;
        }
        return n;
    }

private:
    cairo_surface_t* _surface;
};

// Both limits are needed: white also has a high blue value but fails on red, and dark ink fails on
// blue. The orange test mirrors this.
bool blue(const std::array<int, 3>& c) { return c[2] > 150 && c[0] < 80; }
bool orange(const std::array<int, 3>& c) { return c[0] > 150 && c[2] < 80; }

TEST_F(TraceTest, ThePlotDrawsEachRegisterInItsLaneAboveTheWaveform) {
    // 100 frames a second: a tone for frames 0-4, noise for 5-9, then nothing at level 0.
    const std::string patch = write("steps.py",
                                    "from tobrelund import *\nprogram.index = 1\nprogram.rate = 100\n"
                                    "def on():\n    f = note.onframe\n    A.toneperiod = 100\n"
                                    "    A.toneflag, A.noiseflag = int(f < 5), int(5 <= f < 10)\n"
                                    "    A.level = 15 if f < 10 else 0\n");
    const std::string png = dir / "steps.png";
    // The length of 0.5 s must match the 0.5 that the x helper divides by, or the sampled columns
    // would miss their frames.
    const auto r = trace({patch, "-s", "0.5", "-l", "0.3", "--plot", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture picture(png);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture.width(), plot::WIDTH);
    EXPECT_EQ(picture.height(), plot::HEIGHT);
    // Half a second across the lanes.
    const auto x = [](double t) { return int(plot::LEFT + (plot::WIDTH - plot::LEFT - plot::RIGHT) * t / 0.5); };
    const auto lane = [](int i) { return plot::laneTop(i); };
    const auto height = [](int i) { return plot::LANES[i].height; };
    // Tone and noise share lane 4, so two heights are sampled: the tone a sixth of the way down
    // and the noise halfway.
    const int toneRow = lane(4) + height(4) / 6, noiseRow = lane(4) + height(4) / 2;
    EXPECT_TRUE(blue(picture.at(x(0.025), toneRow)));
    EXPECT_FALSE(orange(picture.at(x(0.025), noiseRow)));
    EXPECT_FALSE(blue(picture.at(x(0.075), toneRow)));
    EXPECT_TRUE(orange(picture.at(x(0.075), noiseRow)));
    EXPECT_FALSE(orange(picture.at(x(0.2), noiseRow)));
    // Level 15 at the top of its lane, then 0 at the bottom.
    const auto lineNear = [&](int column, int y) {
        for (int d = -2; d <= 2; ++d)
            if (blue(picture.at(column, y + d))) return true;
        return false;
    };
    // Rows count downward, so level 15 lies 4 pixels below the lane's top and level 0 lies 4 above
    // its bottom. The middle check makes sure that the line really left the top.
    EXPECT_TRUE(lineNear(x(0.025), lane(1) + 4));
    EXPECT_FALSE(lineNear(x(0.2), lane(1) + 4));
    EXPECT_TRUE(lineNear(x(0.2), lane(1) + height(1) - 4));
    // The waveform swings while a source plays and is one flat line after.
    EXPECT_GT(picture.inkIn(x(0.025), lane(5), lane(5) + height(5)), height(5) / 4);
    // Noise is irregular within one column, so it has to cover less of the lane than the tone
    // does.
    EXPECT_GT(picture.inkIn(x(0.075), lane(5), lane(5) + height(5)), height(5) / 8);
    // At 0.4 s the sources have long been off, and two rows leave room for a smoothed flat line.
    EXPECT_LE(picture.inkIn(x(0.4), lane(5), lane(5) + height(5)), 2);

    const std::string svg = dir / "steps.svg";
    // The same option writes SVG here, chosen by the ending of the file name.
    ASSERT_EQ(trace({patch, "-s", "0.5", "--plot", svg}).exitCode, 0);
    std::ifstream in(svg);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<svg"), std::string::npos);
}

TEST_F(TraceTest, HelpGoesToStandardOutput) {
    const auto r = trace({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: tobrelund-trace", 0), 0u);
    EXPECT_EQ(r.err, "");
}

}  // namespace
