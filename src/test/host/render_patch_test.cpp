// SPDX-License-Identifier: GPL-2.0-or-later
// dssi-render playing a module program, chosen by a program change at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dssi_render.h"
#include "midi_bytes.h"
#include "wav_file.h"

namespace {

// The module's tone period is 142 where A4 itself needs 284, so the octave shows in the audio: 2e6
// / (16 * 142) is about 880.3 Hz against 440.1 Hz. A render that ignored the program change would
// miss the half-hertz tolerance by far.
TEST(RenderPatch, AProgramChangePlaysTheModuleThatClaimsIt) {
    const TempDir dir;
    std::filesystem::create_directories(dir / "dssi");
    std::filesystem::create_directories(dir / "modules");
    std::filesystem::copy_file(OCTAVE_UP_PATCH, dir / "modules/octave_up.py");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the render starts and reads it.
    std::ofstream(dir / "dssi/libtobrelund.py") << "modulesdir = '" << (dir / "modules") << "'\n";
    const std::string out = dir / "out.wav";
    // No -q here: the check below looks for a DEBUG line, which quiet mode drops.
    const ProcessResult result =
        runProcess({DSSI_RENDER, TOBRELUND_PLUGIN, "-n", "69,0,1", "-p", "0:1", "-o", out, "-t", "0.5"},
                   {{"HOME", dir / "home"},
                    {"DSSI_PATH", dir / "dssi"},
                    {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("DEBUG program New program ready."), std::string::npos) << result.err;
    const Audio audio = readWav(out);
    ASSERT_EQ(audio.channels, 1);
    // The loader has published the module program before the first block.
    EXPECT_NEAR(crossingFrequency(audio.channel[0], 4000, 40000, audio.rate), 2e6 / (16 * 142), 0.5) << result.err;
}

TEST(RenderPatch, WithoutAProgramTheFirstOneListedPlays) {
    // As hosts select bank 0 program 0 at the start, so does the render without -p.
    const TempDir dir;
    const PluginHome home(dir, true);
    // Playing note + 12 sets this module apart from a plain A4, so the frequency check proves that
    // program 0 played and not merely that something sounded.
    home.addModule("first",
                   "program.index = 0\n\ndef on():\n    A.toneflag, A.level = 1, 13\n"
                   "    A.toneperiod = (note + 12).toneperiod()\n");
    const std::string out = dir / "out.wav";
    const auto r = render({TOBRELUND_PLUGIN, "-q", "-n", "69,0,1", "-o", out, "-t", "0"}, home.env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio audio = readWav(out);
    // The note lasts one second, 44100 frames at the default rate, so frames 4000 to 40000 leave
    // out both its start and its end.
    EXPECT_NEAR(crossingFrequency(audio.channel[0], 4000, 40000, audio.rate), 2e6 / (16 * 142), 0.5) << r.err;
}

TEST(RenderPatch, AProgramSlowToImportIsLoadedBeforeTheRenderAndPlaysItsFirstNote) {
    // One block for the whole note: without loading ahead, its wait for the import would be over long before.
    const TempDir dir;
    const PluginHome home(dir, true);
    // The sleep stands at module level, so it delays the import itself and not the call of on().
    home.addModule("slow",
                   "import time\ntime.sleep(0.3)\nprogram.index = 2\n\ndef on():\n"
                   "    A.toneflag, A.level = 1, 13\n    A.toneperiod = (note + 12).toneperiod()\n");
    const std::string out = dir / "out.wav";
    // A block of 65536 frames is longer than the note's 44100, so the note on and the note off
    // fall within the first block and no later block could make up for a program that came late.
    const auto r =
        render({TOBRELUND_PLUGIN, "-q", "-n", "69,0,1", "-p", "0:2", "-b", "65536", "-o", out, "-t", "0"}, home.env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio audio = readWav(out);
    EXPECT_NEAR(crossingFrequency(audio.channel[0], 4000, 40000, audio.rate), 2e6 / (16 * 142), 0.5) << r.err;
}

TEST(RenderPatch, EveryChannelPlaysItsOwnProgramThroughAnInstanceOfItsOwn) {
    // Channel 1 selects the plain square, channel 2 the octave above; both hold A4 at once.
    const TempDir dir;
    const PluginHome home(dir, true);
    home.addModule("plain",
                   "program.index = 0\n\ndef on():\n    A.toneflag, A.level = 1, 13\n"
                   "    A.toneperiod = note.toneperiod()\n");
    std::filesystem::copy_file(OCTAVE_UP_PATCH, dir / "home/mods/octave_up.py");
    using namespace midi;
    const std::string mid = dir / "two.mid";
    // Status bytes 0xc0 and 0xc1 give channel 1 program 0 and channel 2 program 1. The only delta
    // that is not zero is the 96 ticks before the first note off, so both notes sound over the
    // same span.
    writeFile(mid, header(0, 1) + track(event(0, {0xc0, 0}) + event(0, {0xc1, 1}) + event(0, {0x90, 69, 100}) +
                                        event(0, {0x91, 69, 100}) + event(96, {0x80, 69, 64}) +
                                        event(0, {0x81, 69, 64}) + endOfTrack()));
    const std::string out = dir / "out.wav", stems = dir / "stems";
    const auto r = render(
        {TOBRELUND_PLUGIN, "-q", "-m", mid, "--channel", "all", "--stems", stems, "-o", out, "-t", "0"}, home.env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio one = readWav(stems + "/channel-01.wav"), two = readWav(stems + "/channel-02.wav"), mix = readWav(out);
    EXPECT_NEAR(crossingFrequency(one.channel[0], 4000, 20000, one.rate), 2e6 / (16 * 284), 0.5);
    EXPECT_NEAR(crossingFrequency(two.channel[0], 4000, 20000, two.rate), 2e6 / (16 * 142), 0.5);
    // This has to be an ASSERT, since the loop below indexes the stem with the mix's frame
    // numbers.
    ASSERT_EQ(mix.channel[0].size(), one.channel[0].size());
    // The mix must be the plain sum of the stems, with no scaling. A sample at every 997th frame
    // is enough to show it without an assertion for each frame.
    for (size_t i = 0; i < mix.channel[0].size(); i += 997)
        ASSERT_FLOAT_EQ(mix.channel[0][i], one.channel[0][i] + two.channel[0][i]) << "frame " << i;
}

TEST(RenderPatch, NamesAndValuesPythonWouldTakeForOthersAreRefusedAndSaidSo) {
    // __main__ is the interpreter's own module, tobrelund the support module;
    // True is a number to Python but no number of decibels.
    const TempDir dir;
    const PluginHome home(dir, true);
    // This replaces the configuration the home came with, so it has to name the modules directory
    // again as well as set the gain.
    writeFile(dir / "dssi/libtobrelund.py", "modulesdir = os.path.join(userhome, 'mods')\ngain = True\n");
    home.addModule("__main__", "program.index = 1\n\ndef on(): pass\n");
    home.addModule("tobrelund", "program.index = 2\n\ndef on(): pass\n");
    const std::string out = dir / "out.wav", mods = dir / "home/mods/";
    const auto r = render({TOBRELUND_PLUGIN, "-q", "-n", "69,0,0.5", "-o", out, "-t", "0"}, home.env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // In the order the directory lists the modules.
    const std::vector<std::string> said = lines(r.err);
    // With -q the three complaints must be all there is on standard error. The configuration's
    // comes first, and the two about modules are searched for after it because their order is not
    // fixed.
    ASSERT_EQ(said.size(), 3u) << r.err;
    EXPECT_EQ(said[0], "WARN config gain is not a number of decibels from -60 to 24, using 0.");
    for (const std::string& line :
         {"ERROR program [__main__] Python's own module of that name hides " + mods +
              "__main__.py: give the patch another name.",
          "ERROR program [tobrelund] tobrelund is the name of the support module patches import, which hides " + mods +
              "tobrelund.py: give the patch another name."})
        EXPECT_NE(std::find(said.begin() + 1, said.end(), line), said.end()) << line << "\n" << r.err;
    const Audio audio = readWav(out);
    ASSERT_EQ(audio.channels, 1);
    // Taken as the number 1, True would raise the level by 1 dB, from 0.25 to about 0.28, well
    // outside this tolerance. The note is still heard although both modules were refused.
    EXPECT_NEAR(medianLevel(audio.channel[0], 4410, 22050), 0.25f, 0.005f);
}

}  // namespace
