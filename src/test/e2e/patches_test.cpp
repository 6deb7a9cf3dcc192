// Every example patch auditioned through the built plug-in, with the example
// folder as the modules directory: each is judged by what makes it that patch,
// so that a change in the engine that breaks one fails here.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../host/wav_file.h"
#include "home_fixture.h"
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

// Normalised autocorrelation at lag over [b, e - lag).
double correlation(const Samples& s, size_t b, size_t e, size_t lag) {
    const double m = mean(s, b, e);
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = b; i + lag < e; ++i) {
        const double x = s[i] - m, y = s[i + lag] - m;
        xy += x * y, xx += x * x, yy += y * y;
    }
    return xx && yy ? xy / std::sqrt(xx * yy) : 0;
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
    for (size_t lag = RATE / 4000; lag <= RATE / 100; ++lag) best = std::max(best, correlation(s, span.first, span.second, lag));
    return best;
}

// The largest magnitude from second from on, in dBFS.
double peakDb(const Samples& s, double from) {
    double peak = 0;
    for (size_t i = size_t(from * RATE); i < s.size(); ++i) peak = std::max(peak, double(std::fabs(s[i])));
    return 20 * std::log10(std::max(peak, 1e-12));
}

double semitones(double hz, int steps) { return hz * std::pow(2.0, steps / 12.0); }

// A fixture home whose configuration makes the example folder the modules
// directory, with the DC blocker on: without it, silence is a constant level.
class ExamplesHome : public FixtureHome {
public:
    ExamplesHome() {
        std::filesystem::create_directories(root() / "dssi");
        std::ofstream(root() / "dssi" / "libtobrelund.py")
            << "modulesdir = '" TOBRELUND_EXAMPLES "'\n"
               "dcblock = True\n";
    }
};

class Patches : public testing::Test {
public:
    // One note from a fresh start, with program (or the default with -1) selected.
    Samples play(int program, int note, int velocity, double held = 0.5, double seconds = 1.0) {
        _synth.dssi()->LADSPA_Plugin->activate(_synth.handle());
        if (program >= 0) _synth.dssi()->select_program(_synth.handle(), 0, program);
        return _synth.render(size_t(seconds * RATE), {noteOn(0, (unsigned char) note, (unsigned char) velocity),
                                                      noteOff(unsigned(held * RATE), (unsigned char) note)});
    }
    // The loader thread publishes the module programs shortly after instantiate;
    // a program is in once it plays steadily (two plays alike) and unlike the default.
    bool waitForPrograms(const std::vector<int>& programs) {
        const Samples builtIn = play(-1, 69, 100, 0.1, 0.2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (size_t i = 0; i < programs.size();) {
            const Samples a = play(programs[i], 69, 100, 0.1, 0.2), b = play(programs[i], 69, 100, 0.1, 0.2);
            if (a == b && a != builtIn) {
                ++i;
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

protected:
    const ExamplesHome _home;
    const PluginLibrary _library;
    Synth _synth{_library, RATE};
};

TEST_F(Patches, EachSoundsAsItsNameSays) {
    using Check = std::function<void(Patches&, int program)>;
    struct Case {
        const char* name;
        int program;
        Check check;
        // When the release of A4 held 0.5 s has run out: the frame that sets the last level.
        double runOut;
    };
    const std::vector<Case> cases{
        {"pluck", 0,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 69, 100);
             EXPECT_NEAR(repeatFrequency(s, frames(2, 10)), 440.14, 1.0);  // tone period 284
             // 14, then 9, then 7 of the level table: falling while the key is held.
             EXPECT_GT(rms(s, frames(1, 1)), 2 * rms(s, frames(12, 12)));
             EXPECT_GT(rms(s, frames(12, 12)), 1.5 * rms(s, frames(22, 22)));
         },
         0.56},
        {"arp", 12,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 69, 100);
             for (int step = 0; step < 8; ++step) {
                 const int chord[] = {0, 4, 7, 12};
                 EXPECT_NEAR(repeatFrequency(s, frames(4 + step, 4 + step)) / semitones(440, chord[step % 4]), 1, 0.01)
                     << "frame " << 4 + step;
             }
         },
         0.58},
        {"vibrato", 1,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 69, 100, 0.9);
             EXPECT_NEAR(repeatFrequency(s, frames(2, 14)), 440.14, 0.5);  // steady before the vibrato
             double lo = 1e9, hi = 0, sum = 0;
             for (size_t f = 20; f < 40; ++f) {
                 const double hz = repeatFrequency(s, frames(f, f));
                 lo = std::min(lo, hz), hi = std::max(hi, hz), sum += hz;
             }
             EXPECT_GT(hi - lo, 8);   // 0.3 semitones either way swings about 15 Hz
             EXPECT_LT(hi - lo, 25);
             EXPECT_NEAR(sum / 20, 440, 3);
         },
         0.62},
        {"sawbass", 24,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 45, 100);
             // The envelope repeats at the note: period 71 gives 110.04 Hz.
             EXPECT_NEAR(repeatFrequency(s, frames(5, 20)), 110.04, 0.3);
             EXPECT_LT(squareness(s, frames(5, 20)), 0.8);  // a saw, not the tone's square
         },
         0.5},
        {"buzzer", 25,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 45, 100);
             EXPECT_NEAR(repeatFrequency(s, frames(5, 20)), 110.04, 0.3);  // the envelope's saw repeats
             // The 220 Hz tone switches it off and on: half a tone cycle away, the signal is its opposite
             // (a bare saw correlates about -0.15 there).
             EXPECT_LT(correlation(s, frames(5, 20).first, frames(5, 20).second, RATE / 440), -0.3);
             EXPECT_LT(squareness(s, frames(5, 20)), 0.8);
             EXPECT_GT(rms(s, frames(5, 20)), 0.05);
         },
         0.5},
        {"snare", 43,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             EXPECT_LT(periodicity(s, frames(3, 6)), 0.5);  // noise once the thump is over
             EXPECT_GT(rms(s, frames(2, 2)), 2 * rms(s, frames(7, 7)));
             EXPECT_LT(rms(s, frames(11, 20)), 0.05 * rms(s, frames(1, 1)));  // level 0 from frame 9
         },
         0.18},
        {"hihat", 44,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             EXPECT_LT(periodicity(s, frames(0, 2)), 0.5);
             EXPECT_GT(rms(s, frames(0, 0)), 0.05);
             EXPECT_LT(rms(s, frames(5, 20)), 0.05 * rms(s, frames(0, 0)));  // closed: gone within a tenth of a second
         },
         0.08},
        {"kick", 42,
         [](Patches& p, int program) {
             const Samples s = p.play(program, 60, 100, 0.05);
             const double early = crossingFrequency(s, frames(1, 1).first, frames(1, 1).second, RATE);
             const double late = crossingFrequency(s, frames(9, 10).first, frames(9, 10).second, RATE);
             EXPECT_NEAR(early, 184, 10);  // 200 Hz falling 16 Hz a frame
             EXPECT_GT(early, 3 * late);
             EXPECT_GT(periodicity(s, frames(1, 1)), 0.9);  // a tone, not noise
         },
         0.28},
        {"velocity", 2,
         [](Patches& p, int program) {
             const Samples hard = p.play(program, 69, 127), soft = p.play(program, 69, 30);
             EXPECT_NEAR(repeatFrequency(soft, frames(1, 4)), 440.14, 1.0);
             EXPECT_GT(rms(hard, frames(1, 4)), 4 * rms(soft, frames(1, 4)));  // levels 15 and 7
         },
         0.56},
    };
    ASSERT_TRUE(_synth);
    std::vector<int> programs;
    for (const Case& c : cases) programs.push_back(c.program);
    ASSERT_TRUE(waitForPrograms(programs)) << "the example programs were not published";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(_synth.dssi()->get_program(_synth.handle(), c.program)->Name, c.name);
        c.check(*this, c.program);
        // Level 0 is not silence: the patch must switch its sources off too.
        EXPECT_LT(peakDb(play(c.program, 69, 100, 0.5, c.runOut + 0.6), c.runOut + 0.5), -90);
    }
}

}  // namespace
