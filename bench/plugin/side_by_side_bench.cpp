// Ours against Debian's xsynth-dssi through the plug-in boundary: one held
// note at 44100 Hz in 256-frame blocks (ours on the default program and on a
// typical Python patch), and a whole instance life cycle.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <dssi.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "patch_home.h"

namespace {

constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;

struct Subject {
    const char* path;
    const char* name;
};
const Subject OURS{TOBRELUND_PLUGIN, "tobrelund"};
const Subject XSYNTH{"/usr/lib/dssi/xsynth-dssi.so", "xsynth-dssi"};

class Loaded {
public:
    explicit Loaded(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        auto entry = _handle ? reinterpret_cast<DSSI_Descriptor_Function>(dlsym(_handle, "dssi_descriptor")) : nullptr;
        _descriptor = entry ? entry(0) : nullptr;
    }
    ~Loaded() {
        if (_handle) dlclose(_handle);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    const DSSI_Descriptor* descriptor() const { return _descriptor; }

private:
    void* _handle;
    const DSSI_Descriptor* _descriptor = nullptr;
};

// An activated instance with every port connected, controls at 0 or their lower bound.
class Running {
public:
    Running(const DSSI_Descriptor& d) : _d(d), _l(*d.LADSPA_Plugin), _audio(_l.PortCount, std::vector<float>(BLOCK)) {
        _handle = _l.instantiate(&_l, RATE);
        if (!_handle) return;
        for (unsigned long p = 0; p < _l.PortCount; ++p) {
            const auto& h = _l.PortRangeHints[p];
            if (LADSPA_IS_PORT_CONTROL(_l.PortDescriptors[p]))
                _audio[p][0] = LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) ? h.LowerBound : 0;
            _l.connect_port(_handle, p, _audio[p].data());
        }
        if (_l.activate) _l.activate(_handle);
    }
    ~Running() {
        if (!_handle) return;
        if (_l.deactivate) _l.deactivate(_handle);
        _l.cleanup(_handle);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    explicit operator bool() const { return _handle; }
    void run(snd_seq_event_t* events, unsigned long count) { _d.run_synth(_handle, BLOCK, events, count); }
    void selectProgram(unsigned long program) { _d.select_program(_handle, 0, program); }

private:
    const DSSI_Descriptor& _d;
    const LADSPA_Descriptor& _l;
    std::vector<std::vector<float>> _audio;
    LADSPA_Handle _handle = nullptr;
};

// Realtime factors of the last runs, for the ratio.
double REALTIME[3];

void heldNote(benchmark::State& state, const Subject& subject, int slot, bool patch = false) {
    Loaded lib(subject.path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    Running synth(*lib.descriptor());
    if (!synth) return state.SkipWithError("instantiate returned null");
    if (patch) synth.selectProgram(0);
    snd_seq_event_t on;
    std::memset(&on, 0, sizeof on);
    on.type = SND_SEQ_EVENT_NOTEON;
    on.data.note.note = 69;
    on.data.note.velocity = 100;
    synth.run(&on, 1);
    // The whole loop is timed at once: reading the clock around every call
    // would cost more than a tenth of one of our blocks.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) synth.run(nullptr, 0);
    const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(state.iterations()) * BLOCK / RATE;
    REALTIME[slot] = cpu > 0 ? audio / cpu : 0;
    state.counters["realtime_factor"] = REALTIME[slot];
    if (slot != 1 && REALTIME[1] > 0) state.counters["ours_over_xsynth"] = REALTIME[slot] / REALTIME[1];
}

void lifeCycle(benchmark::State& state, const Subject& subject) {
    Loaded lib(subject.path);
    if (!lib.descriptor()) return state.SkipWithError("cannot load the plug-in");
    {
        Running probe(*lib.descriptor());
        if (!probe) return state.SkipWithError("instantiate returned null");
    }
    for (auto _ : state) {
        Running synth(*lib.descriptor());
        benchmark::DoNotOptimize(&synth);
    }
}

void XsynthHeldNote(benchmark::State& state) { heldNote(state, XSYNTH, 1); }
void OursHeldNote(benchmark::State& state) { heldNote(state, OURS, 0); }
void OursPatchHeldNote(benchmark::State& state) {
    const PatchHome home;
    heldNote(state, OURS, 2, true);
}
void XsynthLifeCycle(benchmark::State& state) { lifeCycle(state, XSYNTH); }
void OursLifeCycle(benchmark::State& state) { lifeCycle(state, OURS); }

}  // namespace

// xsynth first, so that ours can report the ratio.
BENCHMARK(XsynthHeldNote)->UseRealTime();
BENCHMARK(OursHeldNote)->UseRealTime();
BENCHMARK(OursPatchHeldNote)->UseRealTime();
BENCHMARK(XsynthLifeCycle)->Unit(benchmark::kMillisecond);
BENCHMARK(OursLifeCycle)->Unit(benchmark::kMillisecond);
