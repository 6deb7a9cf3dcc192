// Ours against its peers, side by side through each one's public boundary: one
// held note at 44100 Hz in 256-frame blocks. Peers: Debian's DSSI synths
// xsynth-dssi, whysynth and hexter with their default controls and their first
// program, and Game_Music_Emu's AY playing the same register settings as ours.
// Ours: the default program, the typical Python patch (also at 1000 frames a
// second), every example patch at A4 and A6, and the three extremes at period
// 1. A case whose note makes no sound, or falls silent while held, fails: a
// silent synth is no measure of a sounding one, and a voice that has died away
// may cost nothing. The ratios are tabled by the main (side_by_side_main.cpp).
// Beside it, the whole instance life cycle.

#include <benchmark/benchmark.h>

#include <chrono>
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

constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;
constexpr unsigned long SECOND_BLOCKS = RATE / BLOCK;
constexpr unsigned char A4 = 69, A6 = 93;
// -80 dBFS: far below anything a user would call sounding, far above rounding.
constexpr double SILENCE_RMS = 1e-4;

const char* const XSYNTH = "/usr/lib/dssi/xsynth-dssi.so";
const char* const WHYSYNTH = "/usr/lib/dssi/whysynth.so";
const char* const HEXTER = "/usr/lib/dssi/hexter.so";

using Files = std::vector<std::pair<std::string, std::string>>;

std::string noteName(unsigned char note) { return note == A4 ? "A4" : "A6"; }

// One second of blocks, from the note-on block on; the RMS of every channel's samples.
template <class Block, class Energy>
double secondRms(Block block, Energy energy, size_t channels) {
    double sum = 0;
    for (unsigned long i = 0; i < SECOND_BLOCKS; ++i) {
        block();
        sum += energy();
    }
    return std::sqrt(sum / double(SECOND_BLOCKS * BLOCK * channels));
}

// A tone at period 1 lies far above the band: band-limited, it is silence.
enum class Expect { SOUND, INAUDIBLE };

std::string silent(const char* when, double rms) {
    std::ostringstream message;
    message << "silent: " << when << " has an output RMS of " << rms << ", below " << SILENCE_RMS;
    return message.str();
}

// Checks the note's first second sounds (noteOn plays the first block), times
// blocks of the held note, and checks the second after them sounds too.
template <class NoteOn, class Block, class Energy>
void timeHeld(benchmark::State& state, NoteOn noteOn, Block block, Energy energy, size_t channels,
              Expect expect = Expect::SOUND) {
    bool first = true;
    const double rms = secondRms(
        [&] {
            if (first) noteOn();
            else block();
            first = false;
        },
        energy, channels);
    const bool check = expect == Expect::SOUND;
    if (check && !(rms >= SILENCE_RMS)) return state.SkipWithError(silent("the note's first second", rms).c_str());
    // The whole loop is timed at once: reading the clock around every call
    // would cost more than a tenth of one of our blocks.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) block();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(state.iterations()) * BLOCK / RATE;
    state.counters["realtime_factor"] = took > 0 ? audio / took : 0;
    state.counters["rms"] = rms;
    const double held = secondRms(block, energy, channels);
    state.counters["held_rms"] = held;
    if (check && !(held >= SILENCE_RMS)) return state.SkipWithError(silent("the held note after the timed blocks", held).c_str());
    if (!check) state.SetLabel("inaudible by design");
}

void heldDssi(benchmark::State& state, const char* path, unsigned char note, const std::string& program,
              Expect expect = Expect::SOUND) {
    const LoadedPlugin lib(path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    RunningSynth synth(*lib.descriptor(), RATE, BLOCK);
    if (!synth) return state.SkipWithError("instantiate returned null");
    const std::string name = program.empty() ? synth.firstProgram() : program;
    if (!name.empty() && !synth.selectProgram(name)) return state.SkipWithError(("no program named " + name).c_str());
    timeHeld(
        state, [&] { synth.noteOn(note); }, [&] { synth.run(); }, [&] { return synth.blockEnergy(); },
        synth.channels(), expect);
}

// Ours (or another build of it at path) in a private home holding files, playing
// program (the default program when empty).
void heldOurs(benchmark::State& state, const Files& files, const std::string& program, unsigned char note,
              Expect expect = Expect::SOUND, const char* path = TOBRELUND_PLUGIN) {
    const PatchHome home(files);
    if (program.empty()) {
        // No modules: the built-in default program plays.
        const LoadedPlugin lib(path);
        if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
        RunningSynth synth(*lib.descriptor(), RATE, BLOCK);
        if (!synth) return state.SkipWithError("instantiate returned null");
        return timeHeld(
            state, [&] { synth.noteOn(note); }, [&] { synth.run(); }, [&] { return synth.blockEnergy(); },
            synth.channels());
    }
    heldDssi(state, path, note, program, expect);
}

// Ours through the LV2 front end, the same case as heldOurs through DSSI:
// the default program, or the catalogue's program 0 by a Program Change.
void heldLv2(benchmark::State& state, const Files& files, bool module, unsigned char note) {
    const PatchHome home(files);
    const LoadedLv2 lib(TOBRELUND_LV2_PLUGIN);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the LV2 plug-in");
    RunningLv2 synth(*lib.descriptor(), TOBRELUND_LV2_BUNDLE "/", RATE, BLOCK);
    if (!synth) return state.SkipWithError("instantiate returned null");
    timeHeld(
        state, [&] { synth.noteOn(note, module ? 0 : -1); }, [&] { synth.run(); }, [&] { return synth.blockEnergy(); }, 1);
}

void heldGme(benchmark::State& state, const AyRegisters& registers, Expect expect = Expect::SOUND) {
    GmePlayer player(ayMusicFile(registers), int(RATE));
    if (!player.error().empty()) return state.SkipWithError(("Game_Music_Emu: " + player.error()).c_str());
    timeHeld(
        state, [&] { player.play(BLOCK); }, [&] { player.play(BLOCK); }, [&] { return player.blockEnergy(); }, 2,
        expect);
    if (!player.error().empty()) state.SkipWithError(("Game_Music_Emu: " + player.error()).c_str());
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
        const RunningSynth probe(*lib.descriptor(), RATE, BLOCK);
        if (!probe) return state.SkipWithError("instantiate returned null");
    }
    for (auto _ : state) {
        const RunningSynth synth(*lib.descriptor(), RATE, BLOCK);
        benchmark::DoNotOptimize(&synth);
    }
}

std::vector<std::string>& cases() {
    static std::vector<std::string> names;
    return names;
}

template <class F>
void held(const std::string& name, F body) {
    cases().push_back(name);
    benchmark::RegisterBenchmark(("SideBySide/" + name).c_str(), body)->UseRealTime();
}

// Our cases, played by the plug-in at path: this build's, or another one's.
void registerOurs(const std::string& prefix, const char* path) {
    const std::string at = prefix + "/";
    held(at + "default/A4", [=](benchmark::State& s) { heldOurs(s, {}, "", A4, Expect::SOUND, path); });
    held(at + "typical/A4", [=](benchmark::State& s) {
        // PatchHome's own typical patch, as the reload benchmark plays it.
        heldOurs(s, {{"typical.py", PatchHome::typicalPatch(0)}}, "typical", A4, Expect::SOUND, path);
    });
    held(at + "typical-rate-1000/A4", [=](benchmark::State& s) {
        // The highest frame rate served: the frame's own cost, a thousand times a second.
        heldOurs(s, {{"typical.py", PatchHome::typicalPatch(0) + "program.rate = 1000\n"}}, "typical", A4,
                 Expect::SOUND, path);
    });
    for (const char* example : EXAMPLE_PATCHES)
        for (const unsigned char note : {A4, A6})
            held(at + example + "/" + noteName(note), [=](benchmark::State& s) {
                heldOurs(s, {PatchHome::example(example)}, example, note, Expect::SOUND, path);
            });
    held(at + "tone-period-1", [=](benchmark::State& s) { heldOurs(s, TONE_1, "tone1", A4, Expect::INAUDIBLE, path); });
    held(at + "noise-period-1", [=](benchmark::State& s) { heldOurs(s, NOISE_1, "noise1", A4, Expect::SOUND, path); });
    held(at + "envelope-period-1",
         [=](benchmark::State& s) { heldOurs(s, ENVELOPE_1, "envelope1", A4, Expect::SOUND, path); });
}

const bool REGISTERED = [] {
    for (const unsigned char note : {A4, A6}) {
        const std::string at = "/" + noteName(note);
        // Their first programs, but hexter's first few are pianos and mallets
        // that die away: its first that holds a held note is its organ.
        held("xsynth-dssi" + at, [=](benchmark::State& s) { heldDssi(s, XSYNTH, note, ""); });
        held("whysynth" + at, [=](benchmark::State& s) { heldDssi(s, WHYSYNTH, note, ""); });
        held("hexter" + at, [=](benchmark::State& s) { heldDssi(s, HEXTER, note, "E.ORGAN 1"); });
        held("gme-ay/square" + at, [=](benchmark::State& s) { heldGme(s, aySquare(note)); });
    }
    held("gme-ay/tone-period-1", [](benchmark::State& s) { heldGme(s, AY_TONE_1, Expect::INAUDIBLE); });
    held("gme-ay/noise-period-1", [](benchmark::State& s) { heldGme(s, AY_NOISE_1); });
    held("gme-ay/envelope-period-1", [](benchmark::State& s) { heldGme(s, AY_ENVELOPE_1); });

    registerOurs("tobrelund", TOBRELUND_PLUGIN);
    // Another build of ours beside this one, for a before and after in one run.
    if (const char* baseline = getenv("TOBRELUND_BASELINE_PLUGIN")) registerOurs("baseline", baseline);
    // The two front ends over the same engine: the ratios of these to tobrelund/default/A4 and
    // tobrelund/typical/A4; --benchmark_enable_random_interleaving=true with repetitions evens out a busy machine.
    held("lv2/default/A4", [](benchmark::State& s) { heldLv2(s, {}, false, A4); });
    held("lv2/typical/A4", [](benchmark::State& s) {
        heldLv2(s, {{"typical.py", PatchHome::typicalPatch(0)}}, true, A4);
    });

    benchmark::RegisterBenchmark("XsynthLifeCycle", [](benchmark::State& s) { lifeCycle(s, XSYNTH); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OursLifeCycle", [](benchmark::State& s) {
        const PatchHome home(Files{});
        lifeCycle(s, TOBRELUND_PLUGIN);
    })->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

const std::vector<std::string>& sideBySideCases() { return cases(); }
