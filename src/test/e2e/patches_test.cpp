// SPDX-License-Identifier: GPL-2.0-or-later
// The patch library auditioned through the built plug-in, with the library
// folder as the modules directory: every patch there, each judged by what its
// family promises (it sounds at the notes the family is played at, on the
// key's semitone grid where it has a pitch, silent once its release has run
// out, never clipping at the installed gain, its frames cheap), and the first
// nine also by what makes each that patch, so that a change in the engine or in
// a patch that breaks one fails here.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "../host/wav_file.h"
#include "frame_budget.h"
#include "home_fixture.h"
#include "patch_file.h"
#include "synth_fixture.h"

namespace {

constexpr unsigned RATE = 44100;
constexpr size_t FRAME = RATE / 50;  // host frames per program frame at 50 frames a second

using Samples = std::vector<float>;

// The samples of program frames first to last, less the step at the frame's start.
std::pair<size_t, size_t> frames(size_t first, size_t last) { return {first * FRAME + 40, (last + 1) * FRAME}; }

double mean(const Samples& s, size_t b, size_t e) {
    double sum = 0;
    for (size_t i = b; i < e; ++i) sum += s[i];
    return sum / double(e - b);
}

// Root mean square about the mean: constant output counts as silence.
double rms(const Samples& s, std::pair<size_t, size_t> span) {
    const auto [b, e] = span;
    const double m = mean(s, b, e);
    double sum = 0;
    for (size_t i = b; i < e; ++i) sum += (s[i] - m) * (s[i] - m);
    return std::sqrt(sum / double(e - b));
}

// rms over the largest deviation from the mean: near 1 for a square, well below for a saw.
double squareness(const Samples& s, std::pair<size_t, size_t> span) {
    const auto [b, e] = span;
    const double m = mean(s, b, e);
    double peak = 0;
    for (size_t i = b; i < e; ++i) peak = std::max(peak, std::fabs(s[i] - m));
    return peak ? rms(s, span) / peak : 0;
}

// Normalised autocorrelation at lag over [b, e - lag), about the mean m.
double correlation(const Samples& s, size_t b, size_t e, size_t lag, double m) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = b; i + lag < e; ++i) {
        const double x = s[i] - m, y = s[i + lag] - m;
        xy += x * y, xx += x * x, yy += y * y;
    }
    return xx && yy ? xy / std::sqrt(xx * yy) : 0;
}
double correlation(const Samples& s, size_t b, size_t e, size_t lag) {
    return correlation(s, b, e, lag, mean(s, b, e));
}

// The lag (0.25 ms to 10 ms) at which the signal first repeats itself, as a
// frequency, or 0 when nothing repeats: noise.
double repeatFrequency(const Samples& s, std::pair<size_t, size_t> span) {
    const auto [b, e] = span;
    for (size_t lag = RATE / 4000; lag <= RATE / 100 && lag < (e - b) / 2; ++lag) {
        const double r = correlation(s, b, e, lag);
        if (r > 0.9 && r >= correlation(s, b, e, lag + 1)) {
            const double a = correlation(s, b, e, lag - 1), c = correlation(s, b, e, lag + 1);
            const double shift = (a - 2 * r + c) != 0 ? 0.5 * (a - c) / (a - 2 * r + c) : 0;
            return RATE / (double(lag) + shift);
        }
    }
    return 0;
}

// The strongest self-similarity over lags of 0.25 ms to 10 ms: near 1 for a tone, low for noise.
double periodicity(const Samples& s, std::pair<size_t, size_t> span) {
    double best = 0;
    for (size_t lag = RATE / 4000; lag <= RATE / 100; ++lag)
        best = std::max(best, correlation(s, span.first, span.second, lag));
    return best;
}

// The pitch of a stretch between lo and hi Hz: the shortest lag whose
// correlation is a peak near the best one, refined by a parabola; 0 when
// nothing there repeats well (noise, or two pitches in one stretch). Looser
// than repeatFrequency, for tones mixed with noise.
double pitchOf(const Samples& s, std::pair<size_t, size_t> span, double lo, double hi) {
    const auto [b, e] = span;
    const size_t first = std::max<size_t>(2, size_t(RATE / hi)), last = std::min(size_t(RATE / lo) + 1, (e - b) / 2);
    if (first + 2 > last) return 0;
    const double m = mean(s, b, e);
    std::vector<double> r(last + 2, 0);
    for (size_t lag = first - 1; lag <= last + 1; ++lag) r[lag] = correlation(s, b, e, lag, m);
    const double best = *std::max_element(r.begin() + long(first), r.begin() + long(last) + 1);
    if (best < 0.4) return 0;
    for (size_t lag = first; lag <= last; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        const double a = r[lag - 1], c = r[lag + 1], curve = a - 2 * r[lag] + c;
        return RATE / (double(lag) + (curve != 0 ? 0.5 * (a - c) / curve : 0));
    }
    return 0;
}

// The largest magnitude from second from on, in dBFS.
double peakDb(const Samples& s, double from) {
    double peak = 0;
    for (size_t i = size_t(from * RATE); i < s.size(); ++i) peak = std::max(peak, double(std::fabs(s[i])));
    return 20 * std::log10(std::max(peak, 1e-12));
}

double semitones(double hz, int steps) { return hz * std::pow(2.0, steps / 12.0); }
double keyHz(int key) { return 440 * std::pow(2.0, (key - 69) / 12.0); }

// How each family is played, and what it promises.
struct Family {
    std::vector<int> notes;  // where it must sound: the notes the family is played at
    bool pitched;            // its frames on the key's semitone grid, the key's own pitch among them
    double held;             // seconds the key is held
    double release;          // seconds after the note-off by which every patch of it has gone silent
};
const std::map<std::string, Family> FAMILIES{
    {"Leads", {{48, 69, 84}, true, 0.5, 1.0}},  // C3, A4, C6
    {"Arpeggios", {{48, 69, 84}, true, 0.5, 1.0}},
    {"Basses", {{24, 36, 48}, true, 0.5, 1.0}},  // C1, C2, C3
    {"Pads", {{48, 60, 84}, true, 1.5, 4.0}},
    {"Percussion", {{35, 38, 42, 46, 49, 60, 81}, false, 0.1, 2.0}},  // General MIDI drums and any note
    {"Effects", {{48, 60, 72}, false, 0.5, 3.0}},
};
const std::map<std::string, std::pair<int, int>> RANGES{
    {"Leads", {0, 11}}, {"Arpeggios", {12, 23}},  {"Basses", {24, 33}},
    {"Pads", {34, 41}}, {"Percussion", {42, 53}}, {"Effects", {54, 61}},
};

// The installed configuration's gain: make install writes it from the top-level
// CMakeLists.txt, whose lines of that file are read here, so the two cannot part.
std::optional<double> installedGainDb() {
    std::ifstream in(std::filesystem::path(TOBRELUND_EXAMPLES).parent_path().parent_path() / "CMakeLists.txt");
    std::string line;
    bool dcblock = false;
    std::optional<double> gain;
    while (std::getline(in, line)) {
        if (line.find("\"dcblock = True\\n\"") != std::string::npos) dcblock = true;
        const size_t at = line.find("\"gain = ");
        if (at != std::string::npos) gain = std::stod(line.substr(at + 8));
    }
    return dcblock ? gain : std::nullopt;
}

// A fixture home whose configuration makes the library folder the modules
// directory, with the DC blocker on as installed: without it, silence is a
// constant level. Its gain stays 0, so that levels here are the chip's; the
// installed gain is applied to the peaks measured.
class LibraryHome : public FixtureHome {
public:
    LibraryHome() {
        std::filesystem::create_directories(root() / "dssi");
        std::ofstream(root() / "dssi" / "libtobrelund.py") << "modulesdir = '" TOBRELUND_EXAMPLES
                                                              "'\n"
                                                              "dcblock = True\n";
    }
};

// The controls a note is played with.
struct Controls {
    double mod = 0, alpha = 0, beta = 0;
};

class Audition : public testing::TestWithParam<PatchFile> {
public:
    // One instance for the suite: the library loads once per process.
    static void SetUpTestSuite() {
        _home = std::make_unique<LibraryHome>();
        _library = std::make_unique<PluginLibrary>();
        _synth = std::make_unique<Synth>(*_library, RATE);
    }
    static void TearDownTestSuite() {
        _synth.reset();
        _library.reset();
        _home.reset();
    }

    // One note from a fresh start, with program (or the default with -1)
    // selected, in blocks of a program frame; each block's time is added to
    // blockTimes when given.
    Samples play(int program, int note, int velocity, double held = 0.5, double seconds = 1.0, Controls controls = {},
                 std::vector<double>* blockTimes = nullptr) {
        Synth& synth = *_synth;
        synth.dssi()->LADSPA_Plugin->activate(synth.handle());
        if (program >= 0) synth.dssi()->select_program(synth.handle(), 0, program);
        synth.setControl(0, float(controls.alpha));
        synth.setControl(1, float(controls.beta));
        std::vector<snd_seq_event_t> events{
            controlEvent(SND_SEQ_EVENT_CONTROLLER, 0, 1, int(std::lround(127 * controls.mod))),
            noteOn(0, (unsigned char)note, (unsigned char)velocity),
            noteOff(unsigned(held * RATE), (unsigned char)note)};
        Samples out;
        const size_t total = size_t(seconds * RATE);
        out.reserve(total);
        for (size_t at = 0, next = 0; at < total; at += FRAME) {
            const unsigned n = unsigned(std::min(FRAME, total - at));
            std::vector<snd_seq_event_t> block;
            for (; next < events.size() && events[next].time.tick < at + n; ++next) {
                block.push_back(events[next]);
                block.back().time.tick -= unsigned(at);
            }
            const auto start = std::chrono::steady_clock::now();
            synth.run(n, block);
            if (blockTimes)
                blockTimes->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            out.insert(out.end(), synth.output(), synth.output() + n);
        }
        return out;
    }
    // The loader publishes the module programs shortly after instantiate; a
    // program is in once it plays, twice in a row, unlike the default program
    // and not silent (a patch may be random, so its plays need not be alike).
    bool waitForProgram(int program) {
        const Samples builtIn = play(-1, 69, 100, 0.1, 0.2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int alike = 0; alike < 2;) {
            const Samples s = play(program, 60, 100, 0.1, 0.2);
            const bool in = s != builtIn && peakDb(s, 0) > -120;
            alike = in ? alike + 1 : 0;
            if (!in && std::chrono::steady_clock::now() > deadline) return false;
            if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

protected:
    static inline std::unique_ptr<LibraryHome> _home;
    static inline std::unique_ptr<PluginLibrary> _library;
    static inline std::unique_ptr<Synth> _synth;
};

// What makes each of the first nine that patch; runOut: when the release of A4
// held 0.5 s has run out (the frame that sets the last level).
struct OwnCheck {
    const char* stem;
    std::function<void(Audition&, int program)> check;
    double runOut;
};
const std::vector<OwnCheck>& ownChecks() {
    static const std::vector<OwnCheck> checks{
        {"pluck",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 69, 100);
             EXPECT_NEAR(repeatFrequency(s, frames(2, 10)), 440.14, 1.0);  // tone period 284
             // 14, then 9, then 7 of the level table: falling while the key is held.
             EXPECT_GT(rms(s, frames(1, 1)), 2 * rms(s, frames(12, 12)));
             EXPECT_GT(rms(s, frames(12, 12)), 1.5 * rms(s, frames(22, 22)));
         },
         0.56},
        {"arp",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 69, 100);
             for (int step = 0; step < 8; ++step) {
                 const int chord[] = {0, 4, 7, 12};
                 EXPECT_NEAR(repeatFrequency(s, frames(4 + step, 4 + step)) / semitones(440, chord[step % 4]), 1, 0.01)
                     << "frame " << 4 + step;
             }
         },
         0.58},
        {"vibrato",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 69, 100, 0.9);
             EXPECT_NEAR(repeatFrequency(s, frames(2, 14)), 440.14, 0.5);  // steady before the vibrato
             double lo = 1e9, hi = 0, sum = 0;
             for (size_t f = 20; f < 40; ++f) {
                 const double hz = repeatFrequency(s, frames(f, f));
                 lo = std::min(lo, hz), hi = std::max(hi, hz), sum += hz;
             }
             EXPECT_GT(hi - lo, 8);  // 0.3 semitones either way swings about 15 Hz
             EXPECT_LT(hi - lo, 25);
             EXPECT_NEAR(sum / 20, 440, 3);
         },
         0.62},
        {"sawbass",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 45, 100);
             // The envelope repeats at the note: period 71 gives 110.04 Hz.
             EXPECT_NEAR(repeatFrequency(s, frames(5, 20)), 110.04, 0.3);
             EXPECT_LT(squareness(s, frames(5, 20)), 0.8);  // a saw, not the tone's square
         },
         0.5},
        {"buzzer",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 45, 100);
             EXPECT_NEAR(repeatFrequency(s, frames(5, 20)), 110.04, 0.3);  // the envelope's saw repeats
             // The 220 Hz tone switches it off and on: half a tone cycle away, the signal is its opposite
             // (a bare saw correlates about -0.15 there).
             EXPECT_LT(correlation(s, frames(5, 20).first, frames(5, 20).second, RATE / 440), -0.3);
             EXPECT_LT(squareness(s, frames(5, 20)), 0.8);
             EXPECT_GT(rms(s, frames(5, 20)), 0.05);
         },
         0.5},
        {"snare",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             EXPECT_LT(periodicity(s, frames(3, 6)), 0.5);  // noise once the thump is over
             EXPECT_GT(rms(s, frames(2, 2)), 2 * rms(s, frames(7, 7)));
             EXPECT_LT(rms(s, frames(11, 20)), 0.05 * rms(s, frames(1, 1)));  // level 0 from frame 9
         },
         0.18},
        {"hihat",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             EXPECT_LT(periodicity(s, frames(0, 2)), 0.5);
             EXPECT_GT(rms(s, frames(0, 0)), 0.05);
             EXPECT_LT(rms(s, frames(5, 20)), 0.05 * rms(s, frames(0, 0)));  // closed: gone within a tenth of a second
         },
         0.08},
        {"kick",
         [](Audition& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             const double early = crossingFrequency(s, frames(1, 1).first, frames(1, 1).second, RATE);
             const double late = crossingFrequency(s, frames(9, 10).first, frames(9, 10).second, RATE);
             EXPECT_NEAR(early, 184, 10);  // 200 Hz falling 16 Hz a frame
             EXPECT_GT(early, 3 * late);
             EXPECT_GT(periodicity(s, frames(1, 1)), 0.9);  // a tone, not noise
         },
         0.28},
        {"velocity",
         [](Audition& p, int program) {
             const Samples hard = p.play(program, 69, 127), soft = p.play(program, 69, 30);
             EXPECT_NEAR(repeatFrequency(soft, frames(1, 4)), 440.14, 1.0);
             EXPECT_GT(rms(hard, frames(1, 4)), 4 * rms(soft, frames(1, 4)));  // levels 15 and 7
         },
         0.56},
    };
    return checks;
}

const std::vector<PatchFile>& library() {
    static const std::vector<PatchFile> patches = readLibrary(TOBRELUND_EXAMPLES);
    return patches;
}

// Each patch names itself, its family and its program number as the library's conventions say.
void expectNamed(const PatchFile& p) {
    EXPECT_FALSE(p.description.empty()) << "the first line is the one-line description";
    EXPECT_FALSE(p.controls.empty()) << "the second line is the '# Controls:' line";
    EXPECT_FALSE(p.name.empty()) << "program.name";
    EXPECT_LE(p.name.size(), 24u) << p.name;
    ASSERT_TRUE(RANGES.count(p.family)) << "program.family '" << p.family << "' is none of the six families";
    const auto [lo, hi] = RANGES.at(p.family);
    EXPECT_GE(p.index, lo) << "program.index of a " << p.family << " patch";
    EXPECT_LE(p.index, hi) << "program.index of a " << p.family << " patch";
}

// The patch's frames, in windows long enough to hold two cycles of the key and a
// whole number of its program frames, on the key's semitone grid; the key's own
// pitch among them.
void expectOnTheGrid(const Samples& s, int key, const PatchFile& p, double held) {
    const size_t frame = size_t(std::ceil(RATE / p.rate));
    const size_t window = frame * size_t(std::ceil(2.6 * RATE / keyHz(key) / double(frame)));
    int measured = 0, onGrid = 0, windows = 0;
    double nearest = 99;
    for (size_t at = 0; at + window <= size_t(held * RATE); at += window, ++windows) {
        const double hz = pitchOf(s, {at + 40, at + window}, keyHz(key) / 1.3, keyHz(key) * 10);
        if (!hz) continue;
        const double steps = 12 * std::log2(hz / keyHz(key));
        ++measured;
        onGrid += std::fabs(steps - std::round(steps)) < 0.3;
        nearest = std::min(nearest, std::fabs(steps));
    }
    EXPECT_GE(measured, windows / 2) << "note " << key << ": too few frames with a pitch";
    EXPECT_GE(onGrid, 0.6 * measured) << "note " << key << ": frames off the semitone grid";
    EXPECT_LT(nearest, 0.15) << "note " << key << ": the key's own pitch never sounds";
}

TEST(Library, NumbersAndNamesAreEachUsedOnce) {
    std::map<int, std::string> byIndex;
    std::map<std::string, std::string> byName;
    std::map<std::string, std::set<int>> families;
    for (const PatchFile& p : library()) {
        EXPECT_TRUE(byIndex.emplace(p.index, p.stem).second)
            << p.stem << " and " << byIndex[p.index] << " claim " << p.index;
        EXPECT_TRUE(byName.emplace(p.name, p.stem).second)
            << p.stem << " and " << byName[p.name] << " are both " << p.name;
        families[p.family].insert(p.index);
    }
    // No gap inside a family: hosts list an unclaimed number as EMPTY.
    for (const auto& [family, indices] : families) {
        if (!RANGES.count(family)) continue;
        int expected = RANGES.at(family).first;
        for (int index : indices) EXPECT_EQ(index, expected++) << family << ": a gap before " << index;
    }
}

TEST_P(Audition, KeepsItsFamilysPromises) {
    const PatchFile& p = GetParam();
    expectNamed(p);
    if (HasFatalFailure()) return;
    const Family& family = FAMILIES.at(p.family);
    ASSERT_TRUE(*_synth);
    ASSERT_TRUE(waitForProgram(p.index)) << "program " << p.index << " was not published";

    // It sounds, and where it has a pitch, the pitch is right.
    for (int key : family.notes) {
        SCOPED_TRACE("note " + std::to_string(key));
        const Samples s = play(p.index, key, 100, family.held, family.held + 0.1);
        double loudest = 0;
        for (size_t f = 0; f + 1 < size_t(family.held * 50); ++f) loudest = std::max(loudest, rms(s, frames(f, f)));
        EXPECT_GT(loudest, 0.01) << "silent at note " << key;
        if (family.pitched) expectOnTheGrid(s, key, p, family.held);
    }

    // What makes the first nine what they are.
    const auto own =
        std::find_if(ownChecks().begin(), ownChecks().end(), [&](const OwnCheck& c) { return p.stem == c.stem; });
    if (own != ownChecks().end()) own->check(*this, p.index);

    // Level 0 is not silence: the patch must switch its sources off too, once its release has run out.
    const int middle = family.notes[family.notes.size() / 2];
    const double runOut = own != ownChecks().end() ? own->runOut : family.held + family.release;
    const double heldNow = own != ownChecks().end() ? 0.5 : family.held;
    const int key = own != ownChecks().end() ? 69 : middle;
    EXPECT_LT(peakDb(play(p.index, key, 100, heldNow, runOut + 0.6), runOut + 0.5), -90)
        << "not silent after its release";

    // At the installed gain it never clips, loud and at the controls' extremes; its frames stay cheap.
    const std::optional<double> gainDb = installedGainDb();
    ASSERT_TRUE(gainDb) << "no installed gain and DC blocker found in the top-level CMakeLists.txt";
    std::vector<double> blockTimes;
    double peak = -200;
    auto loud = [&](int note, Controls c) {
        peak = std::max(peak, peakDb(play(p.index, note, 127, family.held, family.held + 0.3, c, &blockTimes), 0));
    };
    for (int note : family.notes) loud(note, {});
    for (Controls c : {Controls{1, 1, 1}, Controls{1, -1, -1}, Controls{0, 1, -1}, Controls{0, -1, 1}}) loud(middle, c);
    EXPECT_LT(peak + *gainDb, 0) << "clips at the installed gain of " << *gainDb << " dB";
    // A block of one program frame's length holds one frame: its median time is
    // the frame's (and the block's rendering), well under the watchdog's limit
    // however loaded the machine is now and then.
    std::nth_element(blockTimes.begin(), blockTimes.begin() + long(blockTimes.size() / 2), blockTimes.end());
    const double median = blockTimes[blockTimes.size() / 2];
    EXPECT_LT(median, std::chrono::duration<double>(FRAME_BUDGET).count() / 10)
        << "frames take " << 1000 * median << " ms";
}

INSTANTIATE_TEST_SUITE_P(Library, Audition, testing::ValuesIn(library()),
                         [](const testing::TestParamInfo<PatchFile>& test) { return test.param.stem; });

}  // namespace
