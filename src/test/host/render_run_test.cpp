// SPDX-License-Identifier: GPL-2.0-or-later
// dssi-render while it runs: what it writes where, what it says on a terminal,
// and how it stops when asked to.

#include <sndfile.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "dssi_render.h"
#include "wav_file.h"

namespace {

class RenderRunTest : public testing::Test {
protected:
    // Members are initialised in the order they are declared, so dir has to stay ahead of out,
    // which is built from it. GoogleTest makes a new fixture for each test, so no test finds
    // another's output.
    TempDir dir;
    const std::string out = dir / "out.wav";
    const std::string probe = PROBE_PLUGIN;
};

TEST_F(RenderRunTest, SetsControlPortsByNameOrNumber) {
    for (const std::string port : {"level", "2"}) {
        const auto r = render({probe, "-o", out, "-n", "60,0,0.01", "-t", "0", "--set", port + "=2.5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The probe's second channel carries 1 plus the port's value, here 3.5. That is beyond
        // full scale and survives because a WAV file holds float samples unless -f says otherwise.
        EXPECT_EQ(readWav(out).channel[1].at(0), 1 + 2.5f) << port;
    }
}

TEST_F(RenderRunTest, WritesTheFormatItsNameAsksFor) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        int format;
    };
    // The cases cover the default sample format of an extension, its override by either spelling
    // of the option, and an extension in capitals.
    const std::vector<Case> cases{
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.wav", {"-f", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.WAV", {"--sample-format", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.flac", {"-f", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.aif", {"-f", "16"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"out.au", {}, SF_FORMAT_AU | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{TOBRELUND_PLUGIN, "-q", "-o", dir / c.name, "-n", "69,0,0.5", "-t", "0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = render(args, PluginHome(dir, true).env());
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const Audio a = readWav(dir / c.name);
        EXPECT_EQ(a.format, c.format) << c.name;
        EXPECT_EQ(a.rate, 44100) << c.name;
        ASSERT_EQ(a.channels, 1) << c.name;
        // Half a second is 22050 frames at 44100 Hz, and the render holds one frame more.
        EXPECT_EQ(a.channel[0].size(), 22051u) << c.name;
        // The tolerance is wide enough for Vorbis, which is lossy and does not give back the exact
        // samples.
        EXPECT_NEAR(medianLevel(a.channel[0], 4410, 22050), 0.25f, 0.02f) << c.name;
    }
}

TEST_F(RenderRunTest, WholeNumberSamplesClipAndSaySo) {
    // A program change puts 2 and a bit on the probe's "events" channel.
    const auto r = render({probe, "-o", out, "-n", "60,0,0.01", "-t", "0", "-p", "0:1", "-f", "16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Comparing the whole of standard error also fixes the count: one sample is clipped and
    // nothing else is reported.
    EXPECT_EQ(r.err, "dssi-render: warning: 1 sample beyond full scale clipped in " + out + "\n");
    // The largest 16-bit sample reads back as 32767 / 32768, about 0.00003 short of 1, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(readWav(out).channel[0].at(0), 1.0f, 1e-4f);
}

TEST_F(RenderRunTest, StandardOutputGetsSunAudioThatWorksOnAPipe) {
    const auto r = render({probe, "-o", "-", "-n", "60,0,0.01", "-t", "0", "-r", "8000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string file = dir / "piped.au";
    // A pipe cannot be rewound to fill in a length once the audio is out, so the bytes are saved
    // as they came and must still read as a complete file.
    writeFile(file, r.out);
    const Audio a = readWav(file);
    EXPECT_EQ(a.format, SF_FORMAT_AU | SF_FORMAT_FLOAT);
    ASSERT_EQ(a.channels, 2);
    // 0.01 s at 8000 Hz is 80 frames, plus the one extra frame.
    EXPECT_EQ(a.channel[0].size(), 81u);
    // 2.46875 has an exact float value, so equality is the right check, and being above 1 it also
    // shows that nothing was clipped.
    EXPECT_EQ(a.channel[0][0], 2 + 60 / 128.f);  // program 0:0 and the note
}

TEST_F(RenderRunTest, VersionGoesToStandardOutput) {
    const auto r = render({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the start of the string, which makes this a test for
    // a prefix.
    EXPECT_EQ(r.out.rfind("dssi-render ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("libsndfile"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(RenderRunTest, ProgramsAreTheOnesThePluginLists) {
    // A module claiming program 200 makes the plug-in list 0:0 to 0:200.
    const PluginHome home(dir, true);
    home.addModule("high",
                   "program.index = 200\n\ndef on():\n    A.toneflag = 1\n    A.level = 13\n    A.toneperiod = "
                   "note.toneperiod()\n");
    // The program is chosen once for the start and once by a change at 0.1 s. Both have to reach
    // the plug-in as bank 0, program 200.
    for (const std::vector<std::string>& choice : {std::vector<std::string>{"-p", "0:200"}, {"-c", "0.1,0:200"}}) {
        std::vector<std::string> args{TOBRELUND_PLUGIN, "-o", out, "-n", "69,0,0.2", "-t", "0"};
        args.insert(args.end(), choice.begin(), choice.end());
        const auto r = render(args, home.env());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("DEBUG plugin DSSI: select_program(0, 200)\n"), std::string::npos) << r.err;
    }
    // The renders above left their output here. It has to go first, or the check that a refused
    // program creates no file would fail.
    std::filesystem::remove(out);
    // One choice is just past the last program listed, the other in a bank that is not listed.
    // Both are refused before any output exists.
    for (const auto& [program, message] :
         std::vector<std::pair<std::string, std::string>>{{"0:201", "no program 0:201 in TOBRELUND (it has: 0:0-200)"},
                                                          {"1:0", "no program 1:0 in TOBRELUND (it has: 0:0-200)"}}) {
        const auto r = render({TOBRELUND_PLUGIN, "-q", "-o", out, "-n", "69,0,0.2", "-p", program}, home.env());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "dssi-render: " + message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Without modules the plug-in lists no programs at all.
    TempDir bare;
    const auto r =
        render({TOBRELUND_PLUGIN, "-q", "-o", out, "-n", "69,0,0.2", "-p", "0:0"}, PluginHome(bare, false).env());
    EXPECT_EQ(r.exitCode, 1);
    const auto said = lines(r.err);
    // back() on an empty vector is undefined, so this must stop the test. Only the last line is
    // compared, as the plug-in may have lines of its own before it.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "dssi-render: no program 0:0 in TOBRELUND (it has: none)");
}

TEST_F(RenderRunTest, QuietKeepsOnlyThePluginsWarningsAndErrors) {
    const PluginHome home(dir, true);
    home.addModule("raises", "raise RuntimeError('at import')");
    home.addModule(
        "talks", "import sys\nprint('a line of its own', file=sys.stderr)\nprogram.index = 0\n\ndef on():\n    pass\n");
    const std::vector<std::string> args{TOBRELUND_PLUGIN, "-o", out, "-n", "69,0,0.2", "-t", "0"};
    // The loud run shows that these lines do occur with this setup. Without it, their absence
    // under -q would prove nothing.
    const auto loud = render(args, home.env());
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    EXPECT_NE(loud.err.find("DEBUG chip ON 0 69 100\n"), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("Scanning: "), std::string::npos) << loud.err;

    // Quiet has to hold on a terminal too, where a progress bar would otherwise share the screen
    // with the log.
    for (bool terminal : {false, true}) {
        // A fresh copy for each round, so that -q is not added twice.
        auto quietArgs = args;
        quietArgs.push_back("-q");
        const auto r = render(quietArgs, home.env(), terminal);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("ERROR program [raises] Failed to load module."), std::string::npos) << r.err;
        // A line not in the plug-in's form, as Python's own would be, passes.
        EXPECT_NE(r.err.find("a line of its own"), std::string::npos) << r.err;
        for (const auto& line : screenLines(r.err)) {
            EXPECT_NE(line.rfind("DEBUG ", 0), 0u) << line;
            EXPECT_NE(line.rfind("INFO ", 0), 0u) << line;
            EXPECT_NE(line.rfind("Scanning: ", 0), 0u) << line;
        }
    }
}

// What the acceptance asks for: a file with controllers on channel 2, rendered on a terminal.
TEST_F(RenderRunTest, LogLinesNeverShareTheProgressBarsLine) {
    const std::string mid = dir / "tune.mid";
    {
        // 96 pulses a quarter note at 120 beats a minute: 192 pulses a second.
        std::string track;
        // The delta goes out as a single byte, which is a valid MIDI length only below 128; the
        // largest used here is 32. A low nibble of 1 in the status bytes means channel 2.
        auto add = [&](int delta, std::initializer_list<int> b) {
            track += char(delta);
            for (int v : b) track += char(v);
        };
        // 32 pulses at 192 a second make each note a sixth of a second, so the twelve take 2 s.
        // The controller value 10 * i ends at 110, within the 127 a data byte can hold.
        for (int i = 0; i < 12; ++i) {
            add(0, {0xb1, 80, 10 * i});  // "alpha"
            add(0, {0xb1, 1, 64});       // modulation: not mapped, an event
            add(0, {0xe1, 0, 64 + i});   // pitch bend
            add(0, {0x91, 57 + i, 100});
            add(32, {0x81, 57 + i, 64});
        }
        // The length is given because the text begins with a zero byte, where a plain C string
        // would end. The bytes are a zero delta and the end-of-track event.
        track += std::string("\0\xff\x2f\0", 4);
        // Fourteen bytes: the tag, a length of 6, then format 0, one track and 0x60 = 96 pulses a
        // quarter note, all big-endian.
        const std::string mthd = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
        // The track's length is written high byte first, as the header's fields are, and can only
        // be known once the events are complete.
        const uint32_t n = uint32_t(track.size());
        writeFile(mid, mthd + "MTrk" + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + track);
    }
    const auto r =
        render({TOBRELUND_PLUGIN, "-m", mid, "-o", out, "--channel", "2"}, PluginHome(dir, false).env(), true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 1);
    EXPECT_EQ(a.channel[0].size(), size_t(44100 * 3));  // 12 notes of a sixth of a second, and the tail
    EXPECT_GT(medianLevel(a.channel[0], 0, 44100), 0.2f);

    // The whole line has to match, so a bar with log text before or after it fails.
    const std::regex bar(R"(rendering \[[#.]{40}\] +\d+%)");
    int bars = 0, logLines = 0;
    for (const auto& line : screenLines(r.err)) {
        if (line.find("rendering [") != std::string::npos) {
            ++bars;
            EXPECT_TRUE(std::regex_match(line, bar)) << "[" << line << "]";
        } else if (line.rfind("DEBUG ", 0) == 0) {
            ++logLines;
        }
    }
    // A bar redrawn in place leaves one line on the screen. A second would mean that a log line
    // had pushed an old bar up instead of replacing it.
    EXPECT_EQ(bars, 1) << r.err;
    // Guards against passing because hardly anything was logged while the bar was up.
    EXPECT_GT(logLines, 20) << r.err;
    EXPECT_NE(r.err.find("100%"), std::string::npos);
}

// One way to interrupt a render: the signal sent, whether standard error is a terminal, and
// whether -q is given.
struct Interruption {
    int signal;
    bool terminal, quiet;
};
// Test listings name a case, not its bytes.
void PrintTo(const Interruption& i, std::ostream* os) {
    *os << (i.signal == SIGINT ? "SIGINT" : "SIGTERM") << (i.terminal ? " on a terminal" : " on a pipe")
        << (i.quiet ? ", quiet" : "");
}

class InterruptedRender : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRender, LeavesAValidFileOfWhatWasRenderedAndExits130) {
    const auto [signal, terminal, quiet] = GetParam();
    TempDir dir;
    const std::string out = dir / "out.wav";
    // Ten minutes at 8 kHz in blocks of 256 frames, each taking the probe 2 ms: 37 s at most.
    std::vector<std::string> args{PROBE_PLUGIN, "-o", out, "-n", "60,0,600", "-r", "8000", "-b", "256"};
    if (quiet) args.push_back("-q");
    Process p(renderArgv(args), renderEnv({{"PROBE_DELAY_MS", "2"}}), terminal);
    const bool started = p.collectUntil(
        [&] {
            std::error_code ec;
            // The overload with an error code does not throw while the file is still missing. It
            // then returns the largest value of its type, which would pass the size test, so ec
            // has to be checked as well.
            return std::filesystem::file_size(out, ec) > 8192 && !ec;
        },
        30);
    ASSERT_TRUE(started);
    kill(p.pid(), signal);
    const auto r = p.finish();
    // 130 is 128 plus SIGINT's number, 2. SIGTERM ends in the same code, not in the 143 a shell
    // reports for a process it killed.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("dssi-render: interrupted: " + out + " holds the first "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 601.0 s"), std::string::npos) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 2);
    const size_t frames = a.channel[0].size();
    // A stereo float frame takes 8 bytes, so the 8192 bytes waited for come to 1024 frames once
    // the header is allowed for and whole blocks are counted.
    EXPECT_GE(frames, 1024u);
    // Less than a minute out of ten: the signal cut the render short and did not wait for its end.
    EXPECT_LT(frames, 8000u * 60);
    // The render stops between blocks, so what it leaves is a whole number of them.
    EXPECT_EQ(frames % 256, 0u);
    EXPECT_EQ(a.channel[0][0], 2 + 60 / 128.f);
    if (terminal) {
        for (const auto& line : screenLines(r.err)) {
            if (line.find("rendering [") != std::string::npos) {
                // The bar has to start its own line, even around the interruption message.
                EXPECT_EQ(line.rfind("rendering [", 0), 0u) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRender,
                         testing::Values(Interruption{SIGINT, false, false}, Interruption{SIGTERM, false, false},
                                         Interruption{SIGINT, true, false}, Interruption{SIGTERM, true, false},
                                         Interruption{SIGTERM, false, true}),
                         [](const testing::TestParamInfo<Interruption>& test) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must differ, so the parts are run together, as in
                             // TermOnAPipeQuiet.
                             return std::string(test.param.signal == SIGINT ? "Int" : "Term") +
                                    (test.param.terminal ? "OnATerminal" : "OnAPipe") +
                                    (test.param.quiet ? "Quiet" : "");
                         });

// A plug-in stuck in a block or at load never looks at the signal: the render is
// ended after its grace (or at once at a second signal), and what that left of
// the output is said.
struct Hang {
    // The point where the probe hangs, handed to it in PROBE_HANG.
    std::string where;
    int signals;
    std::string said;
    // Whether a file is still at the output path afterwards; it selects the ending of the expected
    // message too.
    bool fileLeft;
};
// Test listings name a case, not its bytes.
void PrintTo(const Hang& h, std::ostream* os) { *os << "hung at " << h.where << ", " << h.signals << " signal(s)"; }

class HungRender : public testing::TestWithParam<Hang> {};

TEST_P(HungRender, IsEndedAndSaysWhatBecameOfTheFile) {
    const Hang& h = GetParam();
    TempDir dir;
    const std::string out = dir / "out.wav";
    // An earlier file shows the difference between the two places: a hang at load comes before the
    // output is touched and leaves it alone, while a hang in a block comes after it was replaced,
    // and the unfinished file is removed.
    writeFile(out, "an earlier render");
    Process p(renderArgv({PROBE_PLUGIN, "-o", out, "-n", "60,0,60", "-r", "8000", "-b", "64"}),
              renderEnv({{"PROBE_HANG", h.where}}), false);
    // The signal may go out only once the probe says it is hanging. Sent sooner, it would reach a
    // render that could still stop by itself.
    ASSERT_TRUE(p.collectUntil([&] { return p.err().find("probe: hanging\n") != std::string::npos; }, 30)) << p.err();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < h.signals; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // two pending signals are one
        kill(p.pid(), SIGTERM);
    }
    const auto r = p.finish();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // Follows h.said directly, which is why those texts end in a semicolon and a space.
    const std::string left = h.fileLeft ? out + " was not written" : "removed " + out + ", which it had not finished";
    EXPECT_EQ(lines(r.err).back(), "dssi-render: interrupted: " + h.said + left) << r.err;
    EXPECT_EQ(std::filesystem::exists(out), h.fileLeft);
    // With two signals 0.3 s apart the render must end before the 3 s grace is up, so 2.5 s is the
    // limit. With one, 20 s leaves room for a slow machine on top of the grace.
    EXPECT_LT(took, h.signals > 1 ? 2.5 : 20.0);
    if (h.signals == 1) {
        EXPECT_GT(took, 2.5);  // the grace a render that can stop is given
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, HungRender,
    testing::Values(Hang{"run", 1, "the render did not stop within 3 s of the signal, so it was ended; ", false},
                    Hang{"load", 1, "the render did not stop within 3 s of the signal, so it was ended; ", true},
                    Hang{"run", 2, "a second signal ended the render; ", false}),
    [](const testing::TestParamInfo<Hang>& test) {
        // Gives names such as InABlock, AtLoad and InABlockSignalledTwice, which stay distinct
        // because the two hangs in a block differ in their number of signals.
        return std::string(test.param.where == "run" ? "InABlock" : "AtLoad") +
               (test.param.signals > 1 ? "SignalledTwice" : "");
    });

}  // namespace
