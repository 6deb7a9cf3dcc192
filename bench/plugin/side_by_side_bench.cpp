// SPDX-License-Identifier: GPL-2.0-or-later
// Ours against its peers, side by side through each one's public boundary, at
// every block size and rate of BLOCKS and RATES. Peers: Debian's DSSI synths
// xsynth-dssi, whysynth and hexter with their default controls and their first
// program, and Game_Music_Emu's AY playing the same register settings as ours.
// Ours: the default program, the typical Python patch (also at 1000 frames a
// second), every example patch at A4 and A6, and the three extremes at period
// 1. Notes are played as a musician plays them: held, or for the percussion and
// the velocity patch (whose held notes end in silence) struck 4 times a second
// for the whole run; xsynth-dssi is played both ways, to set each case beside.
// What is timed is the calling thread's CPU, what a host's audio thread pays;
// the CPU of the player's other threads in that time is counted apart. A case
// whose timed blocks make no sound fails: a silent synth is no measure of a
// sounding one, and a voice that has died away may cost nothing. The ratios
// are tabled by the main (side_by_side_main.cpp). Beside it, the whole
// instance life cycle.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ay_music.h"
#include "dssi_host.h"
#include "lv2_host.h"
#include "patch_home.h"
#include "side_by_side.h"

namespace {

// Powers of two, so that the sampled frame walks the block with a mask.
constexpr unsigned long BLOCKS[] = {16, 64, 256, 1024};
constexpr unsigned long RATES[] = {44100, 48000, 96000};
constexpr unsigned long STRIKES_PER_SECOND = 4;
constexpr unsigned char A4 = 69, A6 = 93;
// -80 dBFS: far below anything a user would call sounding, far above rounding.
constexpr double SILENCE_RMS = 1e-4;
// The sound check spans at least this much audio, timed or (for Google
// Benchmark's first short tries) played on after.
constexpr double CHECKED_SECONDS = 2;

const char* const XSYNTH = "/usr/lib/dssi/xsynth-dssi.so";
const char* const WHYSYNTH = "/usr/lib/dssi/whysynth.so";
const char* const HEXTER = "/usr/lib/dssi/hexter.so";

using Files = std::vector<std::pair<std::string, std::string>>;

struct Setting {
    unsigned long block, rate;
    bool retriggered;
};

std::string noteName(unsigned char note) { return note == A4 ? "A4" : "A6"; }

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The RMS of a signal's AC part (its mean removed): a chip left at a constant
// level has none, however far from zero that level sits.
class AcLevel {
public:
    void add(double x) {
        _sum += x;
        _squares += x * x;
        ++_count;
    }
    double rms() const {
        if (_count == 0) return 0;
        const double mean = _sum / double(_count);
        return std::sqrt(std::max(0.0, _squares / double(_count) - mean * mean));
    }

private:
    double _sum = 0, _squares = 0;
    size_t _count = 0;
};

// Plays blocks as the setting says: the note struck at frame 0 of the first
// block, then held, or struck again every 1/STRIKES_PER_SECOND s at its very frame.
template <class Strike, class Block>
class Performer {
public:
    Performer(const Setting& setting, Strike strike, Block block) : _s(setting), _strike(strike), _block(block) {}
    void play() {
        if (_frame + _s.block > _next) {
            _strike(unsigned(_next - _frame));
            _next = _s.retriggered ? ++_strikes * _s.rate / STRIKES_PER_SECOND : ~0ull;
        } else {
            _block();
        }
        _frame += _s.block;
    }

private:
    Setting _s;
    Strike _strike;
    Block _block;
    unsigned long long _frame = 0, _next = 0, _strikes = 0;
};

// A tone at period 1 lies far above the band: band-limited, it is silence.
enum class Expect { SOUND, INAUDIBLE };

// Plays a second, then times blocks; one frame of each timed block, a frame
// that walks through the block, goes into the sound check. strike(at) plays a
// block with the note struck at frame at; block() a block without events;
// sample(frame) is the first output's frame of the last block.
template <class Strike, class Block, class Sample>
void timePlayed(benchmark::State& state, const Setting& setting, Strike strike, Block block, Sample sample,
                Expect expect = Expect::SOUND) {
    Performer performer(setting, strike, block);
    const unsigned long secondBlocks = setting.rate / setting.block;
    for (unsigned long i = 0; i < secondBlocks; ++i) performer.play();
    AcLevel level;
    const size_t mask = setting.block - 1;
    size_t frame = 0;
    const auto playChecked = [&] {
        performer.play();
        level.add(sample(frame));
        frame = (frame + 37) & mask;
    };
    const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) playChecked();
    const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    const double others = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - thread;
    const double audio = double(state.iterations()) * double(setting.block) / double(setting.rate);
    state.counters["realtime_factor"] = thread > 0 ? audio / thread : 0;
    // The player's own threads beside the calling one, as a share of its CPU.
    state.counters["helper_cpu"] = thread > 0 ? std::max(0.0, others) / thread : 0;
    // What the whole player costs: the calling thread's CPU and its other threads'.
    state.counters["total_factor"] = thread > 0 ? audio / (thread + std::max(0.0, others)) : 0;
    // A short run (Google Benchmark's first tries) is checked over the blocks after it too.
    for (auto checked = state.iterations(); double(checked) < CHECKED_SECONDS * double(secondBlocks); ++checked)
        playChecked();
    const double rms = level.rms();
    state.counters["ac_rms"] = rms;
    if (expect == Expect::INAUDIBLE) return state.SetLabel("inaudible by design");
    if (!(rms >= SILENCE_RMS)) {
        std::ostringstream message;
        message << "silent: the timed blocks have an AC RMS of " << rms << ", below " << SILENCE_RMS;
        state.SkipWithError(message.str().c_str());
    }
}

// program: by name; when empty, the first listed, or (not first) none selected.
void playDssi(benchmark::State& state, const Setting& setting, const char* path, unsigned char note,
              const std::string& program, Expect expect = Expect::SOUND, bool first = true) {
    const LoadedPlugin lib(path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    RunningSynth synth(*lib.descriptor(), setting.rate, setting.block);
    if (!synth) return state.SkipWithError("instantiate returned null");
    const std::string name = program.empty() && first ? synth.firstProgram() : program;
    if (!name.empty() && !synth.selectProgram(name)) return state.SkipWithError(("no program named " + name).c_str());
    bool struck = false;
    timePlayed(
        state, setting,
        [&](unsigned at) {
            if (struck) synth.retrigger(note, at);
            else synth.noteOn(note);
            struck = true;
        },
        [&] { synth.run(); }, [&](size_t frame) { return synth.output()[frame]; }, expect);
}

// Ours (or another build of it at path) in a private home holding files, playing
// program (the default program when empty: no modules, the built-in one plays).
void playOurs(benchmark::State& state, const Setting& setting, const Files& files, const std::string& program,
              unsigned char note, Expect expect, const char* path) {
    const PatchHome home(files);
    playDssi(state, setting, path, note, program, expect, false);
}

// Ours through the LV2 front end, the same case as playOurs through DSSI:
// the default program, or the catalogue's program 0 by a Program Change. Held only.
void playLv2(benchmark::State& state, const Setting& setting, const Files& files, bool module, unsigned char note) {
    const PatchHome home(files);
    const LoadedLv2 lib(TOBRELUND_LV2_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the LV2 plug-in");
    RunningLv2 synth(*lib.descriptor(), TOBRELUND_LV2_BUNDLE "/", double(setting.rate), uint32_t(setting.block));
    if (!synth) return state.SkipWithError("instantiate returned null");
    timePlayed(
        state, setting, [&](unsigned) { synth.noteOn(note, module ? 0 : -1); }, [&] { synth.run(); },
        [&](size_t frame) { return synth.output()[frame]; });
}

// The AY's registers set once by the file's init code: no notes, every block alike.
void playGme(benchmark::State& state, const Setting& setting, const AyRegisters& registers,
             Expect expect = Expect::SOUND) {
    GmePlayer player(ayMusicFile(registers), int(setting.rate), int(setting.block));
    if (!player.error().empty()) return state.SkipWithError(("Game_Music_Emu: " + player.error()).c_str());
    timePlayed(
        state, setting, [&](unsigned) { player.play(); }, [&] { player.play(); },
        [&](size_t frame) { return player.left(frame); }, expect);
    if (!player.error().empty()) state.SkipWithError(("Game_Music_Emu: " + player.error()).c_str());
    else if (player.ended()) state.SkipWithError("Game_Music_Emu ended the track");
}

// The AY's tone period for a note at the Spectrum's clock, as ours reckons it at its own.
int ayTonePeriod(unsigned char note) {
    const double hz = 440 * std::pow(2.0, (note - 69) / 12.0);
    return int(std::lround(ZX_AY_CLOCK / (16 * hz)));
}

// Mixer (register 7) values: a 0 bit enables; bits 0-2 tone, 3-5 noise of channels A-C.
constexpr uint8_t TONE_A = 0x3E, NOISE_A = 0x37, NEITHER = 0x3F;
constexpr uint8_t ENVELOPE_LEVEL = 0x10, DESC_SAW = 8;

AyRegisters aySquare(unsigned char note) {
    const int period = ayTonePeriod(note);
    return {{0, uint8_t(period)}, {1, uint8_t(period >> 8)}, {7, TONE_A}, {8, 15}};
}
const AyRegisters AY_TONE_1{{0, 1}, {1, 0}, {7, TONE_A}, {8, 15}};
const AyRegisters AY_NOISE_1{{6, 1}, {7, NOISE_A}, {8, 15}};
const AyRegisters AY_ENVELOPE_1{{11, 1}, {12, 0}, {13, DESC_SAW}, {7, NEITHER}, {8, ENVELOPE_LEVEL}};

// Ours at the same three extremes, as patches of the benchmark's own.
const Files TONE_1{{"tone1.py",
                    "from tobrelund import *\nprogram.index = 0\n"
                    "def on():\n    A.toneflag = 1\n    A.toneperiod = 1\n    A.level = 15\n"}};
const Files NOISE_1{{"noise1.py",
                     "from tobrelund import *\nprogram.index = 0\n"
                     "def on():\n    A.noiseflag = 1\n    chip.noiseperiod = 1\n    A.level = 15\n"}};
const Files ENVELOPE_1{{"envelope1.py",
                        "from tobrelund import *\nprogram.index = 0\n"
                        "def on():\n    if note.onframe == 0:\n        chip.envshape = desc_saw\n"
                        "    A.levelmode = 1\n    chip.envperiod = 1\n"}};

void lifeCycle(benchmark::State& state, const char* path) {
    const LoadedPlugin lib(path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    {
        const RunningSynth probe(*lib.descriptor(), 44100, 256);
        if (!probe) return state.SkipWithError("instantiate returned null");
    }
    for (auto _ : state) {
        const RunningSynth synth(*lib.descriptor(), 44100, 256);
        benchmark::DoNotOptimize(&synth);
    }
}

std::vector<SideBySideCase>& cases() {
    static std::vector<SideBySideCase> all;
    return all;
}

// One case at every block size and rate: body(state, setting).
template <class F>
void side(const std::string& player, const std::string& piece, unsigned char note, bool retriggered, F body) {
    for (const unsigned long rate : RATES)
        for (const unsigned long block : BLOCKS) {
            const SideBySideCase c{player, piece, noteName(note), retriggered, block, rate};
            cases().push_back(c);
            const Setting setting{block, rate, retriggered};
            benchmark::RegisterBenchmark(("SideBySide/" + c.name()).c_str(),
                                         [=](benchmark::State& s) { body(s, setting); });
        }
}

// Their held notes end in silence: a musician strikes them again and again.
bool struckByMusicians(const std::string& example) {
    return example == "kick" || example == "snare" || example == "hihat" || example == "velocity";
}

// Our cases, played by the plug-in at path: this build's, or another one's.
void registerOurs(const std::string& player, const char* path) {
    side(player, "default/A4", A4, false,
         [=](benchmark::State& s, const Setting& at) { playOurs(s, at, {}, "", A4, Expect::SOUND, path); });
    side(player, "typical/A4", A4, false, [=](benchmark::State& s, const Setting& at) {
        // PatchHome's own typical patch, as the reload benchmark plays it.
        playOurs(s, at, {{"typical.py", PatchHome::typicalPatch(0)}}, "typical", A4, Expect::SOUND, path);
    });
    side(player, "typical-rate-1000/A4", A4, false, [=](benchmark::State& s, const Setting& at) {
        // The highest frame rate served: the frame's own cost, a thousand times a second.
        playOurs(s, at, {{"typical.py", PatchHome::typicalPatch(0) + "program.rate = 1000\n"}}, "typical", A4,
                 Expect::SOUND, path);
    });
    for (const char* example : EXAMPLE_PATCHES) {
        const bool struck = struckByMusicians(example);
        for (const unsigned char note : {A4, A6})
            side(player, std::string(example) + "/" + noteName(note) + (struck ? "/retriggered" : ""), note, struck,
                 [=](benchmark::State& s, const Setting& at) {
                     playOurs(s, at, {PatchHome::example(example)}, example, note, Expect::SOUND, path);
                 });
    }
    side(player, "tone-period-1", A4, false, [=](benchmark::State& s, const Setting& at) {
        playOurs(s, at, TONE_1, "tone1", A4, Expect::INAUDIBLE, path);
    });
    side(player, "noise-period-1", A4, false,
         [=](benchmark::State& s, const Setting& at) { playOurs(s, at, NOISE_1, "noise1", A4, Expect::SOUND, path); });
    side(player, "envelope-period-1", A4, false, [=](benchmark::State& s, const Setting& at) {
        playOurs(s, at, ENVELOPE_1, "envelope1", A4, Expect::SOUND, path);
    });
}

const bool REGISTERED = [] {
    for (const unsigned char note : {A4, A6}) {
        const std::string at = noteName(note);
        // Their first programs, but hexter's first few are pianos and mallets
        // that die away: its first that holds a held note is its organ.
        side("xsynth-dssi", at, note, false,
             [=](benchmark::State& s, const Setting& c) { playDssi(s, c, XSYNTH, note, ""); });
        side("xsynth-dssi", at + "/retriggered", note, true,
             [=](benchmark::State& s, const Setting& c) { playDssi(s, c, XSYNTH, note, ""); });
        side("whysynth", at, note, false,
             [=](benchmark::State& s, const Setting& c) { playDssi(s, c, WHYSYNTH, note, ""); });
        side("hexter", at, note, false,
             [=](benchmark::State& s, const Setting& c) { playDssi(s, c, HEXTER, note, "E.ORGAN 1"); });
        side("gme-ay", "square/" + at, note, false,
             [=](benchmark::State& s, const Setting& c) { playGme(s, c, aySquare(note)); });
    }
    side("gme-ay", "tone-period-1", A4, false,
         [](benchmark::State& s, const Setting& c) { playGme(s, c, AY_TONE_1, Expect::INAUDIBLE); });
    side("gme-ay", "noise-period-1", A4, false,
         [](benchmark::State& s, const Setting& c) { playGme(s, c, AY_NOISE_1); });
    side("gme-ay", "envelope-period-1", A4, false,
         [](benchmark::State& s, const Setting& c) { playGme(s, c, AY_ENVELOPE_1); });

    registerOurs("tobrelund", TOBRELUND_PLUGIN);
    // Another build of ours beside this one, for a before and after in one run.
    if (const char* baseline = getenv("TOBRELUND_BASELINE_PLUGIN")) registerOurs("baseline", baseline);
    // The two front ends over the same engine: the ratios of these to tobrelund/default/A4 and
    // tobrelund/typical/A4; --benchmark_enable_random_interleaving=true with repetitions evens out a busy machine.
    side("lv2", "default/A4", A4, false, [](benchmark::State& s, const Setting& c) { playLv2(s, c, {}, false, A4); });
    side("lv2", "typical/A4", A4, false, [](benchmark::State& s, const Setting& c) {
        playLv2(s, c, {{"typical.py", PatchHome::typicalPatch(0)}}, true, A4);
    });

    benchmark::RegisterBenchmark("XsynthLifeCycle", [](benchmark::State& s) {
        lifeCycle(s, XSYNTH);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OursLifeCycle", [](benchmark::State& s) {
        const PatchHome home(Files{});
        lifeCycle(s, TOBRELUND_PLUGIN);
    })->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

const std::vector<SideBySideCase>& sideBySideCases() { return cases(); }
