// SPDX-License-Identifier: GPL-2.0-or-later
// What dssi-render leaves on disk: files other programs read without a
// warning, audio no log line can reach, and nothing unfinished after a failure.

#include <sndfile.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "dssi_render.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;

// What sox says of a file beyond its own output: nothing for a file as readers expect it.
std::string soxWarnings(const std::string& path) { return runProcess({"/usr/bin/soxi", path}).err; }

TEST(RenderOutput, FilesOtherProgramsReadWithoutAWarning) {
    const TempDir dir;
    const PluginHome home(dir, true);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-f", "16"}, {"-f", "24"}}) {
        const std::string out = dir / "out.wav", stems = dir / "stems";
        std::vector<std::string> args{TOBRELUND_PLUGIN, "-q", "-o", out, "--stems", stems, "-n", "69,0,0.5", "-t", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = render(args, home.env());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& file : {out, stems + "/channel-01.wav"}) {
            EXPECT_EQ(soxWarnings(file), "") << file;
            const Audio a = readWav(file);
            ASSERT_EQ(a.channels, 1) << file;
            EXPECT_EQ(a.channel[0].size(), 22051u) << file;
            EXPECT_NEAR(medianLevel(a.channel[0], 4410, 22050), 0.25f, 0.02f) << file;
        }
    }
}

TEST(RenderOutput, NothingAPatchDoesWithTheStandardDescriptorsReachesTheAudio) {
    // It writes to descriptor 1, where "-" sends the audio, and closes descriptor 2 at
    // import (past the refusals, through ctypes), before the output is opened: the next
    // file opened would be descriptor 2.
    const TempDir dir;
    const PluginHome home(dir, true);
    home.addModule("closer",
                   "import ctypes, os\nos.write(1, b'stray\\n')\nctypes.CDLL(None).close(2)\n"
                   "program.index = 0\n\ndef on():\n"
                   "    A.toneflag, A.level = 1, 13\n    A.toneperiod = note.toneperiod()\n");
    for (const std::string name : {"out.wav", "out.flac", "-"}) {
        const std::string out = name == "-" ? name : dir / name, stems = dir / "stems";
        const std::string extension = name == "-" ? ".au" : fs::path(name).extension().string();
        const auto r = render({TOBRELUND_PLUGIN, "-o", out, "--stems", stems, "-n", "69,0,0.5", "-t", "0"}, home.env());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (name == "-") writeFile(dir / "piped.au", r.out);
        for (const std::string& file : {name == "-" ? dir / "piped.au" : out, stems + "/channel-01" + extension}) {
            const Audio a = readWav(file);
            ASSERT_EQ(a.channels, 1) << file;
            EXPECT_EQ(a.channel[0].size(), 22051u) << file;
            if (name == "out.wav") {
                EXPECT_EQ(fs::file_size(file), 58 + 22051 * 4u) << file;
            }
            EXPECT_NEAR(crossingFrequency(a.channel[0], 4410, 22050, a.rate), 2e6 / (16 * 284), 0.5) << file;
        }
    }
}

TEST(RenderOutput, AFailedWriteLeavesNoUnfinishedFile) {
    // A full disk (/dev/full behind a name), and a file size limit the render runs into.
    const TempDir dir;
    const PluginHome home(dir, true);
    fs::create_symlink("/dev/full", dir / "full.wav");
    struct Case {
        std::string out;
        std::vector<std::string> extra;
        std::string why;
    };
    const std::vector<Case> cases{
        {dir / "full.wav", {}, "No space left on device"},
        {dir / "big.wav", {"--stems", dir / "stems"}, "File too large"},
        {dir / "big.wav", {"-f", "16", "--stems", dir / "stems"}, "File too large"},
        {dir / "big.au", {"--stems", dir / "stems"}, "File too large"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"/usr/bin/prlimit",
                                      "--fsize=65536",
                                      DSSI_RENDER,
                                      TOBRELUND_PLUGIN,
                                      "-q",
                                      "-o",
                                      c.out,
                                      "-n",
                                      "69,0,2",
                                      "-t",
                                      "0"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        const auto r = runProcess(argv, renderEnv(home.env()));
        EXPECT_EQ(r.exitCode, 1) << c.out;
        EXPECT_EQ(r.err.rfind("dssi-render: cannot write "), 0u) << r.err;
        EXPECT_NE(r.err.find(": " + c.why + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "big.wav") || fs::exists(dir / "big.au")) << c.out;
        EXPECT_TRUE(!fs::exists(dir / "stems") || fs::is_empty(dir / "stems")) << c.out;
        EXPECT_TRUE(fs::is_symlink(dir / "full.wav"));
    }
}

}  // namespace
