// SPDX-License-Identifier: GPL-2.0-or-later
// The DSSI plug-in boundary: dssi_descriptor, the descriptor records and the
// host callbacks over the engine's library. Every callback is a noexcept
// trampoline that logs, checks its arguments and forwards; nothing is thrown
// into the host.

#include <dssi.h>

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dssi/alsa_events.h"
#include "dssi/port.h"
#include "event_room.h"
#include "front/guarded.h"
#include "library.h"
#include "synth.h"
#include "util/log.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("plugin");

namespace {

const char* const MAKER = "The Tobrelund developers";
// The licence first, as hosts show this field as the plug-in's licence.
const char* const COPYRIGHT = "GPL-2.0-or-later; Copyright (C) the Tobrelund developers";

extern "C" {
LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long SampleRate);
void connect_port(LADSPA_Handle Instance, unsigned long Port, LADSPA_Data* DataLocation);
void activate(LADSPA_Handle Instance);
void run(LADSPA_Handle Instance, unsigned long SampleCount);
void deactivate(LADSPA_Handle Instance);
void cleanup(LADSPA_Handle Instance);
const DSSI_Program_Descriptor* get_program(LADSPA_Handle Instance, unsigned long Index);
char* configure(LADSPA_Handle Instance, const char* Key, const char* Value);
void select_program(LADSPA_Handle Instance, unsigned long Bank, unsigned long Program);
int get_midi_controller_for_port(LADSPA_Handle Instance, unsigned long Port);
void run_synth(LADSPA_Handle Instance, unsigned long SampleCount, snd_seq_event_t* Events, unsigned long EventCount);
}

// The LADSPA and DSSI records; they and their arrays stay valid until unload.
class Descriptors {
public:
    Descriptors(const Config& config, const Values<const PortInfo_t>& ports)
        : _portDescriptors(new LADSPA_PortDescriptor[ports.length]),
          _portNames(new const char*[ports.length]),
          _portRangeHints(new LADSPA_PortRangeHint[ports.length]) {
        for (sizex i = ports.length - 1; i != SIZEX_NEG; --i) {
            _portDescriptors[i] = ports[i]->_descriptor;
            _portNames[i] = ports[i]->_name;
            _portRangeHints[i] = ports[i]->_rangeHint;
        }
        _ladspaDescriptor = {
            /* UniqueID */ (unsigned long)config.uniqueId,
            /* Label */ "TOBRELUND",
            // Not hard real-time capable: a module program's frame makes run_synth wait for the frame
            // worker, a bounded time but longer than a period at worst (docs/threads.md).
            /* Properties */ 0,
            /* Name */ "Tobrelund",
            /* Maker */ MAKER,
            /* Copyright */ COPYRIGHT,
            /* PortCount */ ports.length,
            /* PortDescriptors */ _portDescriptors.get(),
            /* PortNames */ _portNames.get(),
            /* PortRangeHints */ _portRangeHints.get(),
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
            /* configure */ configure,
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
    const std::unique_ptr<LADSPA_PortDescriptor[]> _portDescriptors;
    const std::unique_ptr<const char*[]> _portNames;
    const std::unique_ptr<LADSPA_PortRangeHint[]> _portRangeHints;
    LADSPA_Descriptor _ladspaDescriptor;
    DSSI_Descriptor _dssiDescriptor;
};

// The engine's library, and what the DSSI boundary builds from it once: its
// ports, its descriptors and the catalogue as program descriptors.
struct Front {
    explicit Front(const Library& library)
        : PORT_INFO(library.CONFIG, 0), DESCRIPTORS(library.CONFIG, PORT_INFO.values()) {
        for (sizex i = 0; i < library.PROGRAM_INFOS.size(); ++i) {
            const ProgramInfo& entry = library.PROGRAM_INFOS[i];
            PROGRAMS.push_back({(unsigned long)entry.bank(), entry.index(), entry.label()});
        }
    }
    const PortInfoEnum PORT_INFO;
    const Descriptors DESCRIPTORS;
    std::vector<DSSI_Program_Descriptor> PROGRAMS;
};

// The lines written as the image loads (its tables' construction) wait for the
// level the library's configuration sets, at the first descriptor call.
__attribute__((init_priority(101))) LogQueue::Hold LOAD_LINES;

// Built at the first dssi_descriptor call, after dlopen has returned, not as
// the image loads: the scan's imports run on a thread of their own, which the
// building thread waits for, and an extension module's import opens a library
// of its own, which it could not do while dlopen holds the dynamic loader's lock.
struct Loaded {
    static std::unique_ptr<const Front> makeFront(const LoadedLibrary& library) {
        if (!library) return nullptr;
        try {
            return std::make_unique<const Front>(*library.operator->());
        } catch (const std::exception& e) {
            TOBRELUND_ERROR("Failed to load the plug-in: %s", e.what());
        }
        return nullptr;
    }
    LoadedLibrary library;
    // Built after the library, destroyed before it; none when it did not load.
    const std::unique_ptr<const Front> front = makeFront(library);
};

Loaded& loaded() {
    static Loaded once;
    return once;
}

// One host instantiation: the synthesiser, room for a block's events in its
// terms, and the output port, which the room connects part by part.
struct Instance {
    ~Instance() { events.report(); }
    std::unique_ptr<Synth, void (*)(Synth*)> synth{nullptr, [](Synth* made) { loaded().library.cleanup(made); }};
    EventRoom events;
    float* out = nullptr;
};

// The handle is an Instance.
Instance* instance(LADSPA_Handle Handle) { return static_cast<Instance*>(Handle); }
Synth* synth(LADSPA_Handle Handle) { return instance(Handle)->synth.get(); }

// Each callback's thread, as the host calls it: a control thread (the instance's calls one at a time, not
// during its run), or the audio thread. A control thread; instances of their own may be made at once.
LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long SampleRate) {
    TOBRELUND_DEBUG("LADSPA: instantiate(%lu)", SampleRate);
    Instance* made = nullptr;
    guarded(LOG, "instantiate", [&] {
        auto instance = std::make_unique<Instance>();
        instance->synth.reset(loaded().library.instantiate(SampleRate));
        made = instance.release();
    });
    return made;
}

// Logged only when something changes: many hosts connect every port before every block.
// A control thread or the audio thread, between runs.
void connect_port(LADSPA_Handle Instance, unsigned long Port, LADSPA_Data* DataLocation) {
    if (!Instance || !loaded().front || Port >= loaded().front->PORT_INFO.values().length) {
        TOBRELUND_DEBUG("LADSPA: connect_port(%lu) ignored", Port);
        return;
    }
    // The ports are numbered as the synthesiser's.
    bool changed;
    if (Port == Synth::AUDIO_OUT) changed = std::exchange(instance(Instance)->out, DataLocation) != DataLocation;
    else changed = synth(Instance)->connectPort(Synth::Port(Port), DataLocation);
    if (changed) TOBRELUND_DEBUG("LADSPA: connect_port(%lu)", Port);
}

// A control thread.
void activate(LADSPA_Handle Instance) {
    TOBRELUND_DEBUG("LADSPA: activate");
    if (!Instance) return;
    instance(Instance)->events.report();
    instance(Instance)->events.clear();
    synth(Instance)->start();
}

// The audio thread.
void run_synth(LADSPA_Handle Handle, unsigned long SampleCount, snd_seq_event_t* Events, unsigned long EventCount) {
    const LogQueue::AudioThread audio;
    if (!Handle) return;
    guarded(LOG, "run_synth", [&] {
        Instance& in = *instance(Handle);
        if (!Events) EventCount = 0;
        in.events.begin(in.out, SampleCount);
        Event event;
        for (unsigned long i = 0; i < EventCount; ++i)
            if (translateEvent(Events[i], event)) in.events.add(*in.synth, event);
        in.events.finish(*in.synth);
    });
}

// The audio thread.
void run(LADSPA_Handle Instance, unsigned long SampleCount) { run_synth(Instance, SampleCount, nullptr, 0); }

// A control thread.
void deactivate(LADSPA_Handle Instance) {
    TOBRELUND_DEBUG("LADSPA: deactivate");
    if (!Instance) return;
    synth(Instance)->stop();
    instance(Instance)->events.report();
}

// A control thread.
void cleanup(LADSPA_Handle Handle) {
    TOBRELUND_DEBUG("LADSPA: cleanup");
    guarded(LOG, "cleanup", [&] { delete instance(Handle); });
    TOBRELUND_DEBUG("Cleaned up.");
}

// Any thread: the list is fixed while the library is loaded.
const DSSI_Program_Descriptor* get_program(LADSPA_Handle, unsigned long Index) {
    return loaded().front && Index < loaded().front->PROGRAMS.size() ? &loaded().front->PROGRAMS[Index] : nullptr;
}

// The key of ours: a host that renders faster than real time loads the
// programs it will select ahead ("0:3 0:7"), so that no note waits for one.
constexpr std::string_view LOAD_KEY = "tobrelund:load";

// A control thread, never the audio thread: it waits for imports. The message returned is the host's to free.
char* configure(LADSPA_Handle Instance, const char* Key, const char* Value) {
    TOBRELUND_DEBUG("DSSI: configure(%s)", Key ? Key : "(null)");
    std::string failed;
    if (!Instance || !Key || !Value) failed = "configure: no instance, key or value";
    else if (Key != LOAD_KEY) failed = std::string("configure: unknown key ") + Key;
    else
        guarded(LOG, "configure", [&] {
            failed = synth(Instance)->loadPrograms(Value);
            if (!failed.empty()) failed.insert(0, std::string(LOAD_KEY) + ": ");
        });
    if (failed.empty()) return nullptr;
    TOBRELUND_WARN("%s", failed.c_str());
    return strdup(failed.c_str());
}

// A control thread or the audio thread (hosts call it before the run_synth it is for): no lock, no allocation.
void select_program(LADSPA_Handle Instance, unsigned long Bank, unsigned long Program) {
    TOBRELUND_DEBUG("DSSI: select_program(%lu, %lu)", Bank, Program);
    if (Instance && Bank <= unsigned(std::numeric_limits<int>::max()))
        synth(Instance)->selectProgram(int(Bank), Program);
}

// Any thread: the ports are fixed while the library is loaded.
int get_midi_controller_for_port(LADSPA_Handle, unsigned long Port) {
    TOBRELUND_DEBUG("DSSI: get_midi_controller_for_port(%lu)", Port);
    if (!loaded().front) return DSSI_NONE;
    const auto& ports = loaded().front->PORT_INFO.values();
    return Port < ports.length ? ports[sizex(Port)]->_controllers : DSSI_NONE;
}

}  // namespace

// Any thread; the first call loads the library (the loading thread of docs/threads.md).
extern "C" __attribute__((visibility("default"))) const DSSI_Descriptor* dssi_descriptor(unsigned long Index) {
    if (Index || !loaded().front) return nullptr;
    return loaded().front->DESCRIPTORS.dssiDescriptor();
}
