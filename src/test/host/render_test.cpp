// SPDX-License-Identifier: GPL-2.0-or-later
// dssi-render as a user runs it: what reaches the plug-in, what lands in the
// WAV file, and what it says when something is wrong.

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "dssi_render.h"
#include "midi_bytes.h"
#include "wav_file.h"

namespace {

// Runs dssi-render with whole command lines and checks its exit code, its messages and the samples
// it wrote. The timing tests load a probe plug-in whose first channel carries a number at the
// frame where a program or note event arrived and whose second is non-zero where a block starts,
// so marks and blockStarts turn audio back into events. Exact comparison works there because the
// numbers are binary fractions that a float holds without rounding. The last two tests play real
// synthesizers and measure silence, level and pitch instead.
std::vector<size_t> blockStarts(const std::vector<float>& s) {
    std::vector<size_t> b;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) b.push_back(i);
    return b;
}

class RenderTest : public testing::Test {
protected:
    // Declared before out, whose initializer uses it: members are built in the order they are
    // declared, so swapping the two would read a directory object that does not exist yet.
    TempDir dir;
    const std::string out = dir / "out.wav";
};

TEST_F(RenderTest, NotesAndProgramChangesFromTheCommandLineArriveAtTheirFrames) {
    // At 48 kHz: note 60 at frame 480 for 4800 frames, note 72 at 600 for 240,
    // program 0:5 at 960, which splits the block starting at 768.
    const auto r = render({PROBE_PLUGIN, "-o", out, "-r", "48000", "-b", "256", "-t", "0.01", "-n", "60,0.01,0.1", "-n",
                           "72,0.0125,0.005", "-c", "0.02,3:5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 2);
    EXPECT_EQ(a.rate, 48000);
    // The longer note ends at 480 + 4800 = 5280, and the 0.01 s tail adds 480 frames: 5760 in all.
    EXPECT_EQ(a.channel[0].size(), 5280u + 480u);
    // Program 0:0 first, as hosts select it at the start.
    const std::map<size_t, float> expected{{0, 2},
                                           {480, 60 / 128.f},
                                           {600, 72 / 128.f},
                                           {840, -72 / 128.f},
                                           {960, 2 + 3 + 5 / 256.f},
                                           {5280, -60 / 128.f}};
    // A program mark is 2 + bank + program / 256, so 3:5 gives 5 + 5/256. A note mark is the note
    // number over 128, negative for the note-off: note 72 starts at frame 600 and ends 240 frames
    // later, at 840.
    EXPECT_EQ(marks(a.channel[0]), expected);
    std::vector<size_t> starts;
    for (size_t b = 0; b < a.channel[0].size(); b += 256) {
        starts.push_back(b);
        // Only the program change cuts a block: 768 to 1024 becomes pieces of 192 and 64 frames,
        // and the next start is back on the grid. The note events at 480, 600, 840 and 5280 fall
        // inside blocks without cutting them.
        if (b == 768) starts.push_back(960);
    }
    EXPECT_EQ(blockStarts(a.channel[1]), starts);
}

TEST_F(RenderTest, ChannelOneOfAMidiFileWithBankSelectArrives) {
    // 96 pulses a quarter note at the default 120 beats a minute: 48 pulses are 0.25 s.
    smf_t* smf = smf_new();
    ASSERT_EQ(smf_set_ppqn(smf, 96), 0);
    smf_track_t* track = smf_track_new();
    // From here the file owns the track, and the track its events, so the one smf_delete below
    // frees them all.
    smf_add_track(smf, track);
    // The pulses count from the start of the song, not from the event before. A -1 marks a byte
    // the message does not have, as in the two-byte program change.
    auto add = [&](int a, int b, int c, int pulses) {
        smf_track_add_event_pulses(track, smf_event_new_from_bytes(a, b, c), pulses);
    };
    // Bank select leaves no mark of its own: the bank set at pulse 0 first shows in the mark of
    // the program change at pulse 24.
    add(0xb0, 0, 1, 0);      // bank select MSB 1: bank 128
    add(0xb0, 32, 2, 0);     // LSB 2: bank 130
    add(0xc0, 7, -1, 24);    // program 7 at 0.125 s
    add(0x90, 64, 100, 48);  // note-on at 0.25 s
    // Were this note played, a mark would appear at 60 pulses, 0.3125 s, near frame 13781, and the
    // map comparison would fail.
    add(0x91, 65, 100, 60);  // channel 2: not ours
    add(0x90, 64, 0, 96);    // velocity 0 is a note-off, at 0.5 s
    ASSERT_EQ(smf_track_add_eot_pulses(track, 96), 0);
    const std::string mid = dir / "tune.mid";
    ASSERT_EQ(smf_save(smf, mid.c_str()), 0);
    smf_delete(smf);

    // No event after frame 0 falls on a multiple of the 100-frame block, so each has to be placed
    // inside a block to land on its expected frame.
    const auto r = render({PROBE_PLUGIN, "-m", mid, "-o", out, "-r", "44100", "-b", "100", "-t", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 2);
    const std::map<size_t, float> expected{
        {0, 2}, {5513, 2 + 130 + 7 / 256.f}, {11025, 64 / 128.f}, {22050, -64 / 128.f}};
    // 24 pulses are 0.125 s, or 5512.5 frames, expected rounded up to 5513. Although the tail is
    // 0, the output must still contain frame 22050, where the note-off lands.
    EXPECT_EQ(marks(a.channel[0]), expected);
}

TEST_F(RenderTest, FindsThePluginOnTheDssiPathByFileName) {
    const std::filesystem::path probe(PROBE_PLUGIN);
    // The name has to work both with its suffix and without it.
    for (const std::string& name : {probe.filename().string(), probe.stem().string()}) {
        // The first directory on the path does not exist, so the search must go on to the second
        // instead of giving up.
        const auto r = render({name, "-o", out, "-n", "60,0,0.01", "-t", "0"},
                              {{"DSSI_PATH", "/nonexistent:" + probe.parent_path().string()}});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
}

TEST_F(RenderTest, ProgressBarOnlyOnATerminalAndOnlyForLongRenders) {
    struct Case {
        std::string length;
        bool terminal, bar;
    };
    // The bar needs both conditions: 2 s on a terminal shows it, while 2 s without a terminal and
    // 0.2 s on one do not.
    for (const auto& c : {Case{"2", true, true}, Case{"2", false, false}, Case{"0.2", true, false}}) {
        const auto r = render({PROBE_PLUGIN, "-o", out, "-n", "60,0," + c.length, "-t", "0"}, {}, c.terminal);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("rendering [") != std::string::npos, c.bar) << c.length << c.terminal << r.err;
        if (c.bar) {
            // A bar that was shown must also have reached its end.
            EXPECT_NE(r.err.find("100%"), std::string::npos);
        }
    }
}

TEST_F(RenderTest, HelpGoesToStandardOutput) {
    const auto r = render({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // With position 0, rfind can match only at the very start, which makes this a starts-with
    // test.
    EXPECT_EQ(r.out.rfind("Usage: dssi-render", 0), 0u);
    EXPECT_EQ(r.err, "");
}

TEST_F(RenderTest, UserErrorsGiveOneMessageAndFail) {
    const std::string notSmf = dir / "not.mid";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool opens the file. The same file also serves as a plug-in that cannot be loaded.
    std::ofstream(notSmf) << "hello";
    // Broken MIDI files; render_file_test.cpp has more, and a file cut short at every length.
    const std::string empty = dir / "empty.mid", cut = dir / "cut.mid", noTracks = dir / "notracks.mid";
    writeFile(empty, "");
    {
        std::string notes;
        for (int i = 0; i < 40; ++i)
            notes += midi::event(24, {0x90, 40 + i, 100}) + midi::event(24, {0x80, 40 + i, 64});
        // Each event is a one-byte delta and three message bytes, so 40 notes take 40 * 8 = 320
        // bytes and the end of track 4 more: the track claims 324. The file header takes 14 bytes
        // and the track header 8, so a cut at 60 leaves 38 bytes of events. The message must name
        // both numbers.
        writeFile(cut, (midi::header(0, 1) + midi::track(notes + midi::endOfTrack())).substr(0, 60));  // head -c 60
    }
    writeFile(noTracks, midi::header(1, 3));
    const std::string probe = PROBE_PLUGIN;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages quote the value as typed and the limit in force: with --max-length 3999 a program
    // change may come no later than 3999. Without -t the tail counts as 1 s, so a note at 3000 s
    // lasting 1000 s makes 4001.0 s. The last case is within the 3600 s limit but needs 3000 *
    // 768000 frames of two 4-byte samples, about 18.4 GB.
    const std::vector<Case> cases{
        {{}, "no plug-in given (see --help)"},
        {{probe, "-n", "60,0,1"}, "no output file given: use -o FILE.wav"},
        {{probe, "-o", out}, "nothing to play: give -m FILE.mid or -n NOTE,START,LENGTH"},
        {{probe, "-o", out, "-n", "60,0"},
         "bad note '60,0': expected NOTE,START,LENGTH[,VELOCITY], for example 69,0,1"},
        {{probe, "-o", out, "-n", "128,0,1"}, "bad note '128': expected a whole number from 0 to 127"},
        {{probe, "-o", out, "-n", "60,-1,1"}, "bad note start '-1': expected seconds from 0 to 3600"},
        {{probe, "-o", out, "-n", "60,4000,1"}, "bad note start '4000': expected seconds from 0 to 3600"},
        {{probe, "-o", out, "-n", "60,0,1", "-c", "4000,0:1", "--max-length", "3999"},
         "bad program change time '4000': expected seconds from 0 to 3999"},
        {{probe, "-o", out, "-n", "60,0,1", "-p", "3"}, "bad program '3': expected BANK:PROGRAM, for example 0:0"},
        {{probe, "-o", out, "-n", "60,0,1", "-r", "10"}, "bad rate '10': expected a whole number from 1000 to 768000"},
        {{probe, "-o", out, "-n", "60,0,1", "-b", "0"}, "bad block size '0': expected a whole number from 1 to 65536"},
        {{probe, "-o", out, "-n", "60,0,1", "--loud"}, "unknown option --loud (see --help)"},
        {{probe, "-o", out, "-n", "60,0,1", "extra"}, "unexpected argument extra (see --help)"},
        {{probe, "-o"}, "option -o needs a value"},
        {{probe, "-o", out, "-m", dir / "none.mid"},
         "cannot read the MIDI file " + dir / "none.mid" + ": No such file or directory"},
        {{probe, "-o", out, "-m", notSmf},
         "cannot read the MIDI file " + notSmf + ": not a readable Standard MIDI File"},
        {{probe, "-o", out, "-m", empty}, "cannot read the MIDI file " + empty + ": the file is empty"},
        {{probe, "-o", out, "-m", cut, "-t", "0"},
         "cannot read the MIDI file " + cut + ": cut short: track 1 claims 324 bytes, the file holds only 38 more"},
        {{probe, "-o", out, "-m", noTracks},
         "cannot read the MIDI file " + noTracks +
             ": cut short: the file ends after 0 of the 3 tracks its header announces"},
        {{probe, "-o", out, "-m", dir.path()}, "cannot read the MIDI file " + dir.path() + ": Is a directory"},
        {{dir / "none.so", "-o", out, "-n", "60,0,1"},
         "cannot open the plug-in " + dir / "none.so" + ": no such readable file"},
        {{notSmf, "-o", out, "-n", "60,0,1"}, "cannot load the plug-in " + notSmf + ": " + notSmf + ": file too short"},
        {{ALSA_SHIM, "-o", out, "-n", "60,0,1"},
         std::string(ALSA_SHIM) + " is not a DSSI plug-in: it has no dssi_descriptor"},
        {{probe, "-l", "LOUD", "-o", out, "-n", "60,0,1"},
         "no plug-in labelled LOUD in " + probe + " (it has: PROBE, NULL)"},
        {{probe, "-l", "NULL", "-o", out, "-n", "60,0,1"}, "NULL could not be instantiated: instantiate returned null"},
        {{probe, "-o", dir / "no/such/dir.wav", "-n", "60,0,1"},
         "cannot write " + dir / "no/such/dir.wav" + ": No such file or directory"},
        {{"nowhere", "-o", out, "-n", "60,0,1"}, "no plug-in nowhere.so on the DSSI path " + dir.path()},
        // Programs: any number the plug-in lists, and none it does not.
        {{probe, "-o", out, "-n", "60,0,1", "-p", "0:x"}, "bad program number 'x': expected a whole number"},
        {{probe, "-o", out, "-n", "60,0,1", "-p", "-1:0"}, "bad bank '-1': expected a whole number"},
        {{probe, "-o", out, "-n", "60,0,1", "-p", "1:0"},
         "no program 1:0 in PROBE (it has: 0:0-255, 3:0-255, 130:0-255)"},
        {{probe, "-o", out, "-n", "60,0,1", "-c", "0.5,0:256"},
         "no program 0:256 in PROBE (it has: 0:0-255, 3:0-255, 130:0-255)"},
        // Channels and ports.
        {{probe, "-o", out, "-n", "60,0,1", "--channel", "17"}, "bad channel '17': expected 1 to 16, or all"},
        {{probe, "-o", out, "-n", "60,0,1", "--set", "level"},
         "bad setting 'level': expected PORT=VALUE, for example alpha=0.5"},
        {{probe, "-o", out, "-n", "60,0,1", "--set", "level=loud"},
         "bad value 'loud' in 'level=loud': expected a number, for example 0.5"},
        {{probe, "-o", out, "-n", "60,0,1", "--set", "volume=1"},
         "no control input port 'volume' in PROBE (it has: 2 level)"},
        {{probe, "-o", out, "-n", "60,0,1", "--set", "0=1"}, "no control input port '0' in PROBE (it has: 2 level)"},
        {{probe, "-o", out, "-n", "60,0,1", "--set", "level=10.5"},
         "bad value 10.5 for port 2 'level': expected from 0 to 10"},
        // Output formats.
        {{probe, "-o", dir / "out.mp3", "-n", "60,0,1"},
         "cannot tell the format of " + dir / "out.mp3" +
             " from its name: end it in .wav, .flac, .ogg, .aiff or .au, or give - for standard output"},
        {{probe, "-o", dir / "out.flac", "-n", "60,0,1", "-f", "float"},
         "FLAC holds whole-number samples only: use -f 16 or -f 24"},
        {{probe, "-o", dir / "out.ogg", "-n", "60,0,1", "-f", "16"},
         "Ogg Vorbis has no sample format to choose: leave out -f"},
        {{probe, "-o", out, "-n", "60,0,1", "-f", "8"}, "bad sample format '8': expected 16, 24 or float"},
        // Lengths.
        {{probe, "-o", out, "-n", "60,3000,1000"},
         "the render would last 4001.0 s, longer than the 3600 s that --max-length allows"},
        {{probe, "-o", out, "-n", "60,0,1", "--max-length", "1.5"},
         "the render would last 2.0 s, longer than the 1.5 s that --max-length allows"},
        {{probe, "-o", out, "-n", "60,0,1", "--max-length", "0"},
         "bad maximum length '0': expected seconds from 1 to 604800"},
        {{probe, "-o", out, "-n", "60,0,3000", "-t", "0", "-r", "768000"},
         "the render would not fit in 32-bit float WAV, which holds at most 4 GB: shorten it, or write .flac"},
    };
    for (const auto& c : cases) {
        // Pointing DSSI_PATH at the test's own directory keeps plug-ins installed on the machine
        // out of the search and makes the path in the nowhere.so message predictable.
        const auto r = render(c.args, {{"DSSI_PATH", dir.path()}});
        EXPECT_EQ(r.exitCode, 1) << c.message;
        // Compares the whole of standard error, so an extra warning or a missing newline fails as
        // well.
        EXPECT_EQ(r.err, "dssi-render: " + c.message + "\n");
        // A refused render must not leave a file at the usual output path. The cases share that
        // path, so a file left by one also fails those after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

TEST_F(RenderTest, XsynthPlaysTheNoteAndStopsAfterTheRelease) {
    // The synthesizer is a separate package, so its absence skips the test instead of failing it.
    if (!std::filesystem::exists(XSYNTH_PLUGIN)) GTEST_SKIP() << "xsynth-dssi is not installed";
    const auto r = render({XSYNTH_PLUGIN, "-o", out, "-n", "69,0.1,0.5", "-t", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 1);
    const auto& s = a.channel[0];
    // 0.1 s before the note, 0.5 s of note and 2 s of tail make 114660 frames at 44100 a second.
    // Adding 0.5 before the cast rounds to nearest, since the floating-point product may come out
    // just below the whole number.
    ASSERT_EQ(s.size(), size_t(44100 * 2.6 + 0.5));
    // The note starts at frame 4410, so the first window must be exact silence. The second, 0.2 to
    // 0.6 s, lies within the held note, and the third is the final 0.1 s, where the release must
    // have died away.
    EXPECT_EQ(medianLevel(s, 0, 4410), 0.0f);
    EXPECT_GT(medianLevel(s, 8820, 26460), 0.005f);
    EXPECT_LT(medianLevel(s, s.size() - 4410, s.size()), 1e-4f);
}

TEST_F(RenderTest, OursPlaysA440HzSquareAtAQuarterAndHoldsItsLastLevel) {
    const auto r = render({TOBRELUND_PLUGIN, "-o", out, "-n", "69,0,1", "-t", "0.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 1);
    const auto& s = a.channel[0];
    // The window skips the first 0.1 s and ends at the note-off, frame 44100. The pitch is not
    // exactly 440 Hz because the tone period is a whole number: 125000 / 284 = 440.14.
    EXPECT_NEAR(crossingFrequency(s, 4410, 44100, 44100), 440.14, 0.05);
    EXPECT_NEAR(medianLevel(s, 4410, 44100), 0.25f, 0.01f);
    // After the note-off the output must rest at +0.25, neither swinging nor falling to zero, so
    // each frame of the last 0.1 s is checked with its sign. ASSERT stops at the first bad frame,
    // which keeps a failure from printing thousands of lines.
    for (size_t i = s.size() - 4410; i < s.size(); ++i) ASSERT_NEAR(s[i], 0.25f, 1e-4f) << "frame " << i;
}

}  // namespace
