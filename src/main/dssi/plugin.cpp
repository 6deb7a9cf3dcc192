// The plug-in boundary: dssi_descriptor, the descriptor records, the host
// callbacks and the library-wide objects. Every callback is a noexcept
// trampoline that logs, checks its arguments and forwards; nothing is thrown
// into the host.

#include <dssi.h>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "config.h"
#include "dssi/plugin.h"
#include "util/loading_process.h"
#include "util/logqueue.h"
#include "module.h"
#include "py/main.h"
#include "tobrelund.h"
#include "util/util.h"

TOBRELUND_LOGGER;

namespace {

const char* const MAKER = "The Tobrelund developers";
const char* const COPYRIGHT = "Copyright (C) the Tobrelund developers";

extern "C" {
LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long SampleRate);
void connect_port(LADSPA_Handle Instance, unsigned long Port, LADSPA_Data* DataLocation);
void activate(LADSPA_Handle Instance);
void run(LADSPA_Handle Instance, unsigned long SampleCount);
void deactivate(LADSPA_Handle Instance);
void cleanup(LADSPA_Handle Instance);
const DSSI_Program_Descriptor* get_program(LADSPA_Handle Instance, unsigned long Index);
void select_program(LADSPA_Handle Instance, unsigned long Bank, unsigned long Program);
int get_midi_controller_for_port(LADSPA_Handle Instance, unsigned long Port);
void run_synth(LADSPA_Handle Instance, unsigned long SampleCount, snd_seq_event_t* Events, unsigned long EventCount);
}

// The LADSPA and DSSI records; they and their arrays stay valid until unload.
class Descriptors {
public:
    Descriptors(const Config& config, const Values<const PortInfo_t>& ports)
        : _PortDescriptors(new LADSPA_PortDescriptor[ports.length]),
          _PortNames(new const char*[ports.length]),
          _PortRangeHints(new LADSPA_PortRangeHint[ports.length]) {
        for (sizex i = ports.length - 1; i != SIZEX_NEG; --i) {
            _PortDescriptors[i] = ports[i]->_descriptor;
            _PortNames[i] = ports[i]->_name;
            _PortRangeHints[i] = ports[i]->_rangeHint;
        }
        _ladspaDescriptor = {
            /* UniqueID */ (unsigned long) config._UniqueID,
            /* Label */ "TOBRELUND",
            /* Properties */ LADSPA_PROPERTY_HARD_RT_CAPABLE,
            /* Name */ "Tobrelund",
            /* Maker */ MAKER,
            /* Copyright */ COPYRIGHT,
            /* PortCount */ ports.length,
            /* PortDescriptors */ _PortDescriptors.get(),
            /* PortNames */ _PortNames.get(),
            /* PortRangeHints */ _PortRangeHints.get(),
            /* ImplementationData */ nullptr,
            /* instantiate */ instantiate,
            /* connect_port */ connect_port,
            /* activate */ activate,
            /* run */ run,
            /* run_adding */ nullptr,
            /* set_run_adding_gain */ nullptr,
            /* deactivate */ deactivate,
            /* cleanup */ cleanup,
        };
        _dssiDescriptor = {
            /* DSSI_API_Version */ 1,
            /* LADSPA_Plugin */ &_ladspaDescriptor,
            /* configure */ nullptr,
            /* get_program */ get_program,
            /* select_program */ select_program,
            /* get_midi_controller_for_port */ get_midi_controller_for_port,
            /* run_synth */ run_synth,
            /* run_synth_adding */ nullptr,
            /* run_multiple_synths */ nullptr,
            /* run_multiple_synths_adding */ nullptr,
        };
        TOBRELUND_DEBUG("Constructed the Descriptors.");
    }
    ~Descriptors() { TOBRELUND_DEBUG("Destroying the Descriptors."); }
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    const DSSI_Descriptor* dssiDescriptor() const { return &_dssiDescriptor; }

private:
    const std::unique_ptr<LADSPA_PortDescriptor[]> _PortDescriptors;
    const std::unique_ptr<const char*[]> _PortNames;
    const std::unique_ptr<LADSPA_PortRangeHint[]> _PortRangeHints;
    LADSPA_Descriptor _ladspaDescriptor;
    DSSI_Descriptor _dssiDescriptor;
};

// The library-wide objects, built in this order at load and destroyed in reverse at unload.
// Without a usable Python, CONFIG keeps its defaults and the catalogue stays empty.
struct Library {
    Python PYTHON;
    Config CONFIG{PYTHON};
    PortInfoEnum PortInfo{CONFIG, 0};
    Module MODULE{CONFIG};
    Bounds<int> PROGRAM_INDEX_BOUNDS{ProgramInfos::INDEX_BOUNDS};
    ProgramInfos PROGRAM_INFOS{CONFIG, MODULE, PYTHON};
    Descriptors DESCRIPTORS{CONFIG, PortInfo.values()};
};

// Holds the library-wide objects; a failure to build them leaves the plug-in
// without descriptors rather than taking the host down.
// The instances the host has not cleaned up yet; touched by host control threads only.
class LiveInstances {
public:
    void add(Tobrelund* instance) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _instances.insert(instance);
    }
    void remove(Tobrelund* instance) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _instances.erase(instance);
    }
    // A host that exits without cleaning up leaves instances whose loader
    // threads would go on reading the library-wide objects as they go.
    void stopLoaders() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (!_instances.empty()) TOBRELUND_WARN("%zu instance(s) not cleaned up at unload.", _instances.size());
        for (Tobrelund* instance : _instances) instance->stopLoader();
    }

private:
    std::mutex _mutex;
    std::set<Tobrelund*> _instances;
};

LiveInstances LIVE_INSTANCES;

class LibraryHolder {
public:
    // In a forked child nothing is ended: none of it is the child's (see LoadingProcess).
    ~LibraryHolder() {
        if (!_process.isThisOne()) {
            [[maybe_unused]] static const Library* volatile left;  // still reachable: no leak to report
            left = _library.release();
            return;
        }
        LIVE_INSTANCES.stopLoaders();
        // A loader thread that a cleanup left running holds the image, so this
        // runs with one still there only as the process exits: it uses the
        // library-wide objects until it ends.
        for (auto until = std::chrono::steady_clock::now() + Loader::STOP_BOUND;
             Loader::stillRunning() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const int left = Loader::stillRunning()) {
            TOBRELUND_ERROR("%d loader thread(s) still running at exit: the plug-in's objects are left in place.", left);
            (void) _library.release();
        }
    }
    LibraryHolder() {
        try {
            _library = std::make_unique<Library>();
        } catch (const std::exception& e) {
            TOBRELUND_ERROR("Failed to load the plug-in: %s", e.what());
        } catch (...) {
            TOBRELUND_ERROR("Failed to load the plug-in.");
        }
    }
    const Library* operator->() const { return _library.get(); }
    explicit operator bool() const { return bool(_library); }

private:
    const LoadingProcess _process;
    std::unique_ptr<Library> _library;
};

const LibraryHolder LIBRARY;

// The handle is a Tobrelund; a last-resort catch keeps C++ exceptions out of the host.
template <typename F>
void guarded(const char* callback, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        TOBRELUND_ERROR("%s failed: %s", callback, e.what());
    } catch (...) {
        TOBRELUND_ERROR("%s failed.", callback);
    }
}

Tobrelund* synth(LADSPA_Handle Instance) { return static_cast<Tobrelund*>(Instance); }

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long SampleRate) {
    TOBRELUND_DEBUG("LADSPA: instantiate(%lu)", SampleRate);
    Tobrelund* instance = nullptr;
    guarded("instantiate", [&] {
        if (!LIBRARY) throw std::runtime_error("the plug-in did not load");
        if (SampleRate > unsigned(std::numeric_limits<int>::max())) throw std::invalid_argument("sample rate too high");
        instance = new Tobrelund(LIBRARY->CONFIG, LIBRARY->PortInfo, LIBRARY->MODULE, LIBRARY->PYTHON,
                                 LIBRARY->PROGRAM_INFOS, int(SampleRate));
        LIVE_INSTANCES.add(instance);
    });
    return instance;
}

// Logged only when something changes: many hosts connect every port before every block.
void connect_port(LADSPA_Handle Instance, unsigned long Port, LADSPA_Data* DataLocation) {
    if (!Instance || !LIBRARY || Port >= LIBRARY->PortInfo.values().length) {
        TOBRELUND_DEBUG("LADSPA: connect_port(%lu) ignored", Port);
        return;
    }
    if (synth(Instance)->setPortValPtr(sizex(Port), DataLocation)) TOBRELUND_DEBUG("LADSPA: connect_port(%lu)", Port);
}

void activate(LADSPA_Handle Instance) {
    TOBRELUND_DEBUG("LADSPA: activate");
    if (Instance) synth(Instance)->start();
}

void run_synth(LADSPA_Handle Instance, unsigned long SampleCount, snd_seq_event_t* Events, unsigned long EventCount) {
    const LogQueue::AudioThread audio;
    // Only a failed allocation or an absurd block length can throw here.
    if (Instance) guarded("run_synth", [&] { synth(Instance)->runSynth(SampleCount, Events, EventCount); });
}

void run(LADSPA_Handle Instance, unsigned long SampleCount) { run_synth(Instance, SampleCount, nullptr, 0); }

void deactivate(LADSPA_Handle Instance) {
    TOBRELUND_DEBUG("LADSPA: deactivate");
    if (Instance) synth(Instance)->stop();
}

void cleanup(LADSPA_Handle Instance) {
    TOBRELUND_DEBUG("LADSPA: cleanup");
    guarded("cleanup", [&] {
        LIVE_INSTANCES.remove(synth(Instance));
        delete synth(Instance);
    });
    TOBRELUND_DEBUG("Cleaned up.");
}

const DSSI_Program_Descriptor* get_program(LADSPA_Handle, unsigned long Index) {
    return LIBRARY ? LIBRARY->PROGRAM_INFOS.descriptorOrNull(Index) : nullptr;
}

void select_program(LADSPA_Handle Instance, unsigned long Bank, unsigned long Program) {
    TOBRELUND_DEBUG("DSSI: select_program(%lu, %lu)", Bank, Program);
    if (Instance && Bank == ProgramInfo::BANK && Program < LIBRARY->PROGRAM_INFOS.size())
        synth(Instance)->selectProgram(sizex(Program));
}

int get_midi_controller_for_port(LADSPA_Handle, unsigned long Port) {
    TOBRELUND_DEBUG("DSSI: get_midi_controller_for_port(%lu)", Port);
    if (!LIBRARY) return DSSI_NONE;
    const auto& ports = LIBRARY->PortInfo.values();
    return Port < ports.length ? ports[sizex(Port)]->_controllers : DSSI_NONE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const DSSI_Descriptor* dssi_descriptor(unsigned long Index) {
    if (Index || !LIBRARY) return nullptr;
    return LIBRARY->DESCRIPTORS.dssiDescriptor();
}
