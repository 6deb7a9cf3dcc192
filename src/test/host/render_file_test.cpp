// SPDX-License-Identifier: GPL-2.0-or-later
// dssi-render and the MIDI files it is given: broken ones are refused with one
// message, well-formed ones are played whole, channel by channel.

#include <gtest/gtest.h>

#include <filesystem>

#include "dssi_render.h"
#include "midi_bytes.h"
#include "wav_file.h"

namespace {

using namespace midi;

// GoogleTest builds a new fixture for each test, so no test sees another's files. dir has to stay
// the first member, because out and mid are made from it during construction.
class RenderFileTest : public testing::Test {
protected:
    TempDir dir;
    const std::string out = dir / "out.wav";
    const std::string mid = dir / "tune.mid";
    const std::string probe = PROBE_PLUGIN;

    // Renders the given bytes through the probe plug-in, whose output encodes the events it
    // received. Each call overwrites the same tune and, if it succeeds, the same WAV file, so a
    // test that checks for a missing output must not have a successful render before it without
    // removing the file. extra goes last on the command line.
    ProcessResult play(const std::string& bytes, std::vector<std::string> extra = {}) {
        writeFile(mid, bytes);
        std::vector<std::string> args{probe, "-m", mid, "-o", out, "-t", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return render(args);
    }
};

TEST_F(RenderFileTest, BrokenFilesGiveOneMessageAndFail) {
    const std::string eot = endOfTrack();
    const std::string head = header(0, 1);
    std::string longest;
    for (int i = 0; i < 9; ++i) longest += event(0x0fffffff, {0x90, 60, 100});
    struct Case {
        std::string bytes, message;
    };
    const std::vector<Case> cases{
        {"", "the file is empty"},
        {"RIFF\0\0\0\0", "not a readable Standard MIDI File"},
        {std::string("MThd\0\0", 6), "cut short: the file ends inside its header"},
        {chunk("MThd", be(0, 2) + be(1, 2) + be(0, 1)) + track(eot), "broken: its header is 5 bytes long, not 6"},
        {"MThd" + be(100, 4) + be(0, 2) + be(1, 2) + be(96, 2),
         "cut short: its header claims 100 bytes, the file holds 6"},
        {header(2, 1) + track(eot), "it is of format 2 (independent sequences), which dssi-render cannot play"},
        {header(3, 1) + track(eot), "broken: its header gives format 3, not 0, 1 or 2"},
        {header(0, 0), "broken: its header announces no tracks"},
        {header(0, 1, 0xe728) + track(eot), "it counts time in SMPTE frames, which dssi-render cannot read"},
        {header(0, 1, 0) + track(eot), "broken: its header gives 0 pulses per quarter note"},
        {header(1, 2) + track(eot), "cut short: the file ends after 1 of the 2 tracks its header announces"},
        {head, "cut short: the file ends after 0 of the 1 track its header announces"},
        {head + "MTr", "cut short: the file ends inside the chunk header at byte 14"},
        {head + "MTrk" + be(100, 4) + eot + "more", "cut short: track 1 claims 100 bytes, the file holds only 8 more"},
        {head + "XFIH" + be(50, 4) + "ab",
         "cut short: the chunk at byte 14 claims 50 bytes, the file holds only 2 more"},
        {head + std::string("\0\1\2\3\0\0\0\0", 8),
         "broken at byte 14: a chunk should start there, but its name is not four letters"},
        {head + track(bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}) + eot),
         "broken at byte 22 (track 1): a delta time is longer than four bytes"},
        {head + track(event(0, {60, 100}) + eot),
         "broken at byte 23 (track 1): a data byte (0x3C) where an event with its status should start"},
        {head + track(event(0, {0x90, 60, 0x90}) + eot),
         "broken at byte 25 (track 1): a status byte (0x90) inside a channel message"},
        {head + track(event(0, {0x90, 60})),
         "broken at byte 23 (track 1): a channel message runs past the end of the track"},
        {head + track(bytes({0, 0xff, 0x01, 10}) + "abc"),
         "broken at byte 23 (track 1): a meta event runs past the end of the track"},
        {head + track(bytes({0, 0xf0, 10, 1, 2})),
         "broken at byte 23 (track 1): a system exclusive message runs past the end of the track"},
        {head + track(meta(0, 0x51, bytes({0x07, 0xa1})) + eot),
         "broken at byte 23 (track 1): a tempo change of 2 bytes, not 3"},
        {head + track(event(0, {0xf4}) + eot),
         "broken at byte 23 (track 1): status byte 0xF4 has no place in a Standard MIDI File"},
        {head + track(event(0, {0x90, 60, 100}) + vlq(5)),
         "broken at byte 27 (track 1): the track ends between a delta time and its event"},
        {header(1, 2) + track(eot) + track(event(0, {0xf4}) + eot),
         "broken at byte 35 (track 2): status byte 0xF4 has no place in a Standard MIDI File"},
        {head + track(longest + eot),  // the ninth event, of 7 bytes each, lies too far
         "broken at byte 78 (track 1): its events lie more than 2147483647 pulses in, too far to play"},
    };
    for (const auto& c : cases) {
        const auto r = play(c.bytes);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.err, "dssi-render: cannot read the MIDI file " + mid + ": " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

// Two tracks with a tempo change, a long text, a system exclusive message and notes.
std::string wellFormedTune() {
    // The tempo is in microseconds per quarter note, so 1000000 is 60 beats a minute. The end of
    // this track lies at pulse 384, later than the last note at 288.
    const std::string conductor = meta(0, 0x03, "conductor") + meta(0, 0x51, be(1000000, 3)) + endOfTrack(384);
    // The text of 200 bytes needs a length of two bytes, 0x81 0x48, which is 1 * 128 + 72. The
    // note events fall at pulses 96, 192, 192 and 288.
    const std::string notes = event(0, {0xf0, 3, 0x7e, 0x09, 0xf7}) + meta(0, 0x01, std::string(200, 't')) +
                              event(96, {0x90, 60, 100}) + event(96, {0x80, 60, 64}) + event(0, {0x90, 64, 90}) +
                              event(96, {0x80, 64, 0}) + endOfTrack();
    return header(1, 2) + track(conductor) + track(notes);
}

TEST_F(RenderFileTest, AFileCutShortAnywhereIsRefused) {
    const std::string tune = wellFormedTune();
    ASSERT_EQ(play(tune).exitCode, 0);
    std::filesystem::remove(out);
    for (size_t length = 0; length < tune.size(); ++length) {
        const auto r = play(tune.substr(0, length));
        EXPECT_EQ(r.exitCode, 1) << length;
        EXPECT_EQ(r.err.rfind("dssi-render: cannot read the MIDI file " + mid + ": ", 0), 0u)
            << length << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << length << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << length;
    }
}

TEST_F(RenderFileTest, WellFormedFilesOfOddShapesArePlayedWhole) {
    // At 60 beats a minute a quarter note of 96 pulses lasts a second.
    const auto r = play(wellFormedTune(), {"-r", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "dssi-render: warning: skipped 1 system exclusive message in " + mid + "\n");
    const Audio a = readWav(out);
    const std::map<size_t, float> expected{{0, 2}, {1000, 60 / 128.f}, {2000, (64 - 60) / 128.f}, {3000, -64 / 128.f}};
    EXPECT_EQ(marks(a.channel[0]), expected);

    // An escaped event, a chunk of another kind, running status across a meta event,
    // a track without its end, and a track more than the header announces.
    const std::string notes = event(0, {0xf7, 2, 0xf3, 1}) + event(10, {0x90, 60, 100}) + meta(0, 0x01, "x") +
                              event(10, {62, 100}) + event(10, {0x80, 60, 0});
    const auto odd = play(header(0, 1) + chunk("XFIH", "info") + track(notes) + track(endOfTrack()), {"-r", "1920"});
    ASSERT_EQ(odd.exitCode, 0) << odd.err;
    EXPECT_EQ(odd.err, "dssi-render: warning: skipped 1 system exclusive message in " + mid +
                           "\ndssi-render: warning: skipped 1 track of " + mid +
                           " beyond those its header announces\n");
    // 96 pulses at 120 beats a minute: half a second, 960 frames; 10 pulses are 100 frames.
    const std::map<size_t, float> oddExpected{{0, 2}, {100, 60 / 128.f}, {200, 62 / 128.f}, {300, -60 / 128.f}};
    EXPECT_EQ(marks(readWav(out).channel[0]), oddExpected);
}

// Channel 2 of a file: every kind of channel message, and channel 1 beside it.
std::string twoChannels() {
    return header(0, 1) + track(event(0, {0x90, 50, 100}) +      // channel 1
                                event(0, {0xb1, 7, 127}) +       // channel 2: volume, the probe's "level"
                                event(0, {0xb1, 1, 64}) +        // modulation: no port for it
                                event(10, {0x91, 60, 100}) +     // note-on at 100 frames
                                event(10, {0xa1, 60, 33}) +      // key pressure
                                event(10, {0xd1, 44}) +          // channel pressure
                                event(10, {0xe1, 0x00, 0x50}) +  // pitch bend: 0x50 << 7 less 8192
                                event(10, {0xb1, 7, 0}) +        // level back to 0 at 500 frames
                                event(10, {0x81, 60, 64}) +      // note-off at 600 frames
                                event(0, {0x80, 50, 64}) + endOfTrack());
}

// The probe's marks: base + 100000 * channel + payload.
float mark(float base, int channel, int payload) { return base + 100000.0f * float(channel) + float(payload); }

TEST_F(RenderFileTest, ControllersPitchBendAndAftertouchOfTheChosenChannelArrive) {
    const auto r = play(twoChannels(), {"-r", "1920", "-b", "1000", "--channel", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "dssi-render: warning: skipped 2 events on channel 1 of " + mid +
                         " (--channel all plays every channel with notes, each through an instance of its own)\n");
    const Audio a = readWav(out);
    ASSERT_EQ(a.channels, 2);
    EXPECT_EQ(a.channel[0].size(), 601u);
    const std::map<size_t, float> expected{{0, 2 + mark(1e6f, 1, 128 * 1 + 64)}, {100, 60 / 128.f},
                                           {200, mark(3e6f, 1, 128 * 60 + 33)},  {300, mark(5e6f, 1, 44)},
                                           {400, mark(7e6f, 1, 0x50 << 7)},      {600, -60 / 128.f}};
    EXPECT_EQ(marks(a.channel[0]), expected);
    // Controller 7 sets "level" (0 to 10) from the first frame, and back to 0 at its own frame,
    // where the block splits.
    const std::map<size_t, float> blocks{{0, 1 + 10.0f}, {500, 1}};
    EXPECT_EQ(marks(a.channel[1]), blocks);
}

TEST_F(RenderFileTest, EveryChannelOrNone) {
    // Channels 1 and 2 select programs at the same frame: through one instance the
    // second would replace the first. Channel 3 has a controller and no notes.
    const std::string tune = header(0, 1) + track(event(0, {0xc0, 5}) + event(0, {0xc1, 9}) + event(0, {0xb2, 1, 1}) +
                                                  twoChannels().substr(14 + 8, twoChannels().size() - 22 - 4));
    const std::string stems = dir / "stems";
    const auto all = play(tune + endOfTrack(), {"-r", "1920", "-b", "1000", "--channel", "all", "--stems", stems});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "dssi-render: warning: skipped 1 event on channel 3 of " + mid + ", which has no notes\n");
    const std::map<size_t, float> first{{0, 2 + 5 / 256.f + 50 / 128.f}, {600, -50 / 128.f}};
    const std::map<size_t, float> second{{0, 2 + 9 / 256.f + mark(1e6f, 1, 128 * 1 + 64)},
                                         {100, 60 / 128.f},
                                         {200, mark(3e6f, 1, 128 * 60 + 33)},
                                         {300, mark(5e6f, 1, 44)},
                                         {400, mark(7e6f, 1, 0x50 << 7)},
                                         {600, -60 / 128.f}};
    EXPECT_EQ(marks(readWav(stems + "/channel-01.wav").channel[0]), first);
    EXPECT_EQ(marks(readWav(stems + "/channel-02.wav").channel[0]), second);
    EXPECT_FALSE(std::filesystem::exists(stems + "/channel-03.wav"));
    // Each instance has its own "level", which controller 7 of channel 2 sets; the mix sums them.
    EXPECT_EQ(marks(readWav(stems + "/channel-01.wav").channel[1]), (std::map<size_t, float>{{0, 1}}));
    const Audio mixed = readWav(out);
    const auto at = [](const std::map<size_t, float>& m, size_t f) { return m.count(f) ? m.at(f) : 0.0f; };
    for (size_t f : {size_t(0), size_t(100), size_t(600)})
        EXPECT_EQ(mixed.channel[0].at(f), at(first, f) + at(second, f)) << f;
    EXPECT_EQ(mixed.channel[1].at(0), 1 + 1 + 10.0f);

    const auto three = play(twoChannels(), {"--channel", "3"});
    ASSERT_EQ(three.exitCode, 0) << three.err;
    EXPECT_EQ(three.err, "dssi-render: warning: channel 3 of " + mid +
                             " has no notes; it has notes on channels 1, 2 (choose one with --channel)\n"
                             "dssi-render: warning: skipped 10 events on channels 1, 2 of " +
                             mid +
                             " (--channel all plays every channel with notes, each through an instance of its own)\n");
    const auto silent = play(header(0, 1) + track(event(0, {0xb0, 1, 1}) + endOfTrack(96)), {"--channel", "all"});
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_EQ(silent.err, "dssi-render: warning: " + mid + " has no notes\n");
}

TEST_F(RenderFileTest, ProgramChangesThePluginDoesNotListAreSkippedAndSaidSo) {
    // The probe lists programs 0 to 255 of banks 0, 3 and 130; bank select 0:1 is bank 1.
    const auto r = play(header(0, 1) + track(event(0, {0xc0, 5}) + event(0, {0xb0, 32, 1}) + event(10, {0xc0, 6}) +
                                             event(0, {0xc0, 6}) + event(0, {0x90, 60, 100}) + endOfTrack()),
                        {"-r", "1920"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Controller 32 is the low part of the bank number, so its value 1 leads to bank 1, which the
    // probe lacks. Both changes to 1:6 are counted, but the program is named once.
    EXPECT_EQ(r.err, "dssi-render: warning: skipped 2 program changes in " + mid +
                         " to programs PROBE does not list: 1:6 (it has: 0:0-255, 3:0-255, 130:0-255)\n");
    // Program 5 of bank 0 was chosen before the bank select and is kept. Frame 100 holds the bare
    // note mark; had a skipped change reached the probe, at least 2 would be added to it.
    const std::map<size_t, float> expected{{0, 2 + 5 / 256.f}, {100, 60 / 128.f}};
    EXPECT_EQ(marks(readWav(out).channel[0]), expected);
}

TEST_F(RenderFileTest, SmallFilesOfManyTracksOrEventsAtOnePulsePlayInTimeToTheirSize) {
    // Files that once took minutes to read (a render running a minute is ended, and fails here).
    // Thousands of tracks, each with a tempo change of its own: 60 beats a minute from
    // the second pulse on, so a pulse lasts 1/96 s but the first, which lasts half that.
    std::string tracks = track(event(48, {0x90, 60, 100}) + event(48, {0x80, 60, 0}) + endOfTrack());
    constexpr unsigned TRACKS = 6000;
    for (unsigned t = 1; t < TRACKS; ++t) tracks += track(meta(1 + t % 4, 0x51, be(1000000, 3)) + endOfTrack());
    const auto many = play(header(1, TRACKS) + tracks, {"-r", "1920"});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    const std::map<size_t, float> expected{{0, 2}, {950, 60 / 128.f}, {1910, -60 / 128.f}};
    EXPECT_EQ(marks(readWav(out).channel[0]), expected);
    // A million note-ons at pulse 0 (4 MB), each through running status.
    std::string notes = event(0, {0x90, 60, 100});
    for (int i = 1; i < 1000000; ++i) notes += event(0, {60, 100});
    const auto crowded = play(header(0, 1) + track(notes + event(96, {0x80, 60, 0}) + endOfTrack()), {"-r", "1000"});
    ASSERT_EQ(crowded.exitCode, 0) << crowded.err;
    EXPECT_EQ(readWav(out).channel[0].size(), 501u);
    // Beyond two million events a file is refused, as the memory its copies take would grow.
    for (int i = 0; i < 1000000; ++i) notes += event(0, {60, 100});
    const auto beyond = play(header(0, 1) + track(notes + event(96, {0x80, 60, 0}) + endOfTrack()), {"-r", "1000"});
    EXPECT_EQ(beyond.exitCode, 1);
    EXPECT_EQ(beyond.err,
              "dssi-render: cannot read the MIDI file " + mid +
                  ": it holds more than 2000000 channel messages and tempo changes, more than dssi-render plays\n");
}

TEST_F(RenderFileTest, ALongFileIsRefusedUnlessAllowed) {
    // 60 beats a minute: 96 pulses a second, so the last note-off lies at 4000 s.
    const std::string tune = header(0, 1) + track(meta(0, 0x51, be(1000000, 3)) + event(0, {0x90, 60, 100}) +
                                                  event(4000 * 96, {0x80, 60, 0}) + endOfTrack());
    const auto r = play(tune, {"-r", "1000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dssi-render: the render would last 4000.0 s, longer than the 3600 s that --max-length allows\n");
    const auto allowed = play(tune, {"-r", "1000", "--max-length", "4001"});
    ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(readWav(out).channel[0].size(), 4000001u);
    // The allowance holds for notes and changes given on the command line, wherever it stands.
    const auto late = render(
        {probe, "-o", out, "-n", "60,4000,0.5", "-c", "3999,0:1", "-r", "1000", "-t", "0", "--max-length", "4001"});
    ASSERT_EQ(late.exitCode, 0) << late.err;
    const std::map<size_t, float> expected{
        {0, 2}, {3999000, 2 + 1 / 256.f}, {4000000, 60 / 128.f}, {4000500, -60 / 128.f}};
    EXPECT_EQ(marks(readWav(out).channel[0]), expected);
}

}  // namespace
