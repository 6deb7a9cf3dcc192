// SPDX-License-Identifier: GPL-2.0-or-later
// The LV2 plug-in boundary: lv2_descriptor and its callbacks over the engine's
// library, with the state, worker, programs and MIDNAM extensions. Every
// callback is a noexcept trampoline that logs, checks its arguments and
// forwards; nothing is thrown into the host.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_room.h"
#include "front/guarded.h"
#include "library.h"
#include "lv2/ardour_midnam.h"
#include "lv2/catalogue.h"
#include "lv2/catalogue_hook.h"
#include "lv2/host_log.h"
#include "lv2/kxstudio_programs.h"
#include "lv2/midi_events.h"
#include "lv2/programs.h"
#include "lv2/replayed_program.h"
#include "lv2/user_presets.h"
#include "synth.h"
#include "util/log.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("plugin");

namespace {

const char* const URI = TOBRELUND_LV2_URI;
const char* const STATE_BANK = TOBRELUND_LV2_URI "#bank";
const char* const STATE_PROGRAM = TOBRELUND_LV2_URI "#program";
const char* const STATE_MODULE = TOBRELUND_LV2_URI "#module";
// The Program Change number the host knows the program by, when not the program's own (lv2/replayed_program.h).
const char* const STATE_HOST_PROGRAM = TOBRELUND_LV2_URI "#hostProgram";

// The ports, as the plug-in's description numbers them.
enum PortIndex : std::uint32_t { MIDI_IN, AUDIO_OUT, ALPHA, BETA, PORT_COUNT };

// LV2 hosts ask for the program list again when told it changed: it follows the modules folder.
// The lines written as the image loads (its tables' construction) wait for the
// level the library's configuration sets, at the first descriptor call.
__attribute__((init_priority(101))) LogQueue::Hold LOAD_LINES;

// Built at the first lv2_descriptor call, after dlopen has returned (the scan's
// imports run on a thread of their own, and an extension module's import opens
// a library, which it could not do while dlopen holds the dynamic loader's lock).
LoadedLibrary& library() {
    static LoadedLibrary once{LibraryOptions{.configSearch = ConfigSearch::LV2, .liveCatalogue = true}};
    return once;
}

// Gives the data of the first feature with this URI. A missing list and a missing feature both
// give null, and so does a feature that carries no data.
const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return (*features)->data;
    return nullptr;
}

struct Uris {
    explicit Uris(const LV2_URID_Map& map)
        : midiEvent(map.map(map.handle, LV2_MIDI__MidiEvent)),
          atomInt(map.map(map.handle, LV2_ATOM__Int)),
          atomString(map.map(map.handle, LV2_ATOM__String)),
          maxBlockLength(map.map(map.handle, LV2_BUF_SIZE__maxBlockLength)),
          nominalBlockLength(map.map(map.handle, LV2_BUF_SIZE__nominalBlockLength)),
          bank(map.map(map.handle, STATE_BANK)),
          program(map.map(map.handle, STATE_PROGRAM)),
          module(map.map(map.handle, STATE_MODULE)),
          hostProgram(map.map(map.handle, STATE_HOST_PROGRAM)) {}
    const LV2_URID midiEvent, atomInt, atomString, maxBlockLength, nominalBlockLength, bank, program, module,
        hostProgram;
};

// The longest block the host's options promise, or 0 when they say nothing.
std::uint32_t blockLength(const LV2_Options_Option* options, const Uris& uris) {
    // A maximum wins wherever it stands in the list; the nominal length is the fallback. With
    // nominal 512 first and maximum 1024 after it, the result is 1024.
    std::uint32_t nominal = 0;
    for (; options && options->key; ++options) {
        // The value is read as an int32_t below, so an option of another type or size, or without
        // a value, is passed over first.
        if (options->type != uris.atomInt || options->size != sizeof(int32_t) || !options->value) continue;
        const int32_t value = *static_cast<const int32_t*>(options->value);
        if (value <= 0) continue;
        if (options->key == uris.maxBlockLength) return std::uint32_t(value);
        if (options->key == uris.nominalBlockLength) nominal = std::uint32_t(value);
    }
    return nominal;
}

// One host instantiation.
class Instance {
public:
    Instance(Synth* synth, const LV2_URID_Map& map, const LV2_Feature* const* features, const char* bundle)
        : _synth(synth),
          _bundle(bundle ? bundle : ""),
          _uris(map),
          _schedule(static_cast<const LV2_Worker_Schedule*>(feature(features, LV2_WORKER__schedule))),
          _programsHost(static_cast<const LV2_Programs_Host*>(feature(features, LV2_PROGRAMS__Host))),
          _midnam(static_cast<const LV2_Midnam*>(feature(features, LV2_MIDNAM__update))),
          _log(static_cast<const LV2_Log_Log*>(feature(features, LV2_LOG__log)), map) {
        // The event room does not depend on it: a host may promise blocks of any length.
        const std::uint32_t block =
            blockLength(static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options)), _uris);
        TOBRELUND_DEBUG("LV2: room for %zu events at a time (block length %u), worker %s, programs host %s, MIDNAM %s",
                        EventRoom::ROOM, block, _schedule ? "yes" : "no", _programsHost ? "yes" : "no",
                        _midnam ? "yes" : "no");
        char model[64];
        std::snprintf(model, sizeof model, "Tobrelund %p", static_cast<void*>(this));
        _model = model;
        _subscription = library()->CATALOGUE.subscribe([this](std::uint64_t) { catalogueChanged(); });
        keepPresets();
        if (_log) HostLogs::add(&_log);  // last: nothing after it may throw
    }
    ~Instance() {
        _events.report();
        _subscription = {};  // no change is told from here on
        if (_log) HostLogs::remove(&_log);
        library().cleanup(_synth);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Synth& synth() { return *_synth; }
    // From a control thread: the events the audio thread had no room for, once.
    void reportDropped() { _events.report(); }
    // Events a zero-length run left for the next block belong to the time before.
    void activate() {
        _events.clear();
        _synth->start();
    }

    void connect(std::uint32_t port, void* data) {
        switch (port) {
            case MIDI_IN:
                _in = static_cast<const LV2_Atom_Sequence*>(data);
                break;
            case AUDIO_OUT:
                _out = static_cast<float*>(data);
                break;
            case ALPHA:
                _synth->connectPort(Synth::ALPHA, static_cast<float*>(data));
                break;
            case BETA:
                _synth->connectPort(Synth::BETA, static_cast<float*>(data));
                break;
            default:
                break;
        }
    }

    // Events a zero-length run left for the next block are a past session's: dropped.
    void run(std::uint32_t frames);

    // From any thread but the audio thread (the catalogue's watcher, or a test
    // through our extension data): the catalogue changed. The MIDNAM
    // update and the worker's program_changed go from the next block; without
    // a worker, program_changed goes from here.
    void catalogueChanged() {
        _listStale.store(true, std::memory_order_relaxed);
        _changed.store(true, std::memory_order_release);
        if (!_schedule && _programsHost) _programsHost->program_changed(_programsHost->handle, -1);
        keepPresets();
    }
    // The worker thread's part of a change: the programs extension asks for program_changed off the audio thread.
    void work() {
        if (_programsHost) _programsHost->program_changed(_programsHost->handle, -1);
    }

    // The programs extension and MIDNAM, on host control threads.
    const LV2_Program_Descriptor* program(std::uint32_t index) {
        const std::lock_guard<std::mutex> lock(_listMutex);
        // Index 0 starts a new listing and so reads the catalogue afresh. Later indexes do not,
        // lest the entries shift under a host that is counting up, unless a change came meanwhile
        // or the list is empty.
        if (index == 0 || _list.entries().empty() || _listStale.load(std::memory_order_relaxed)) refreshList();
        return _list.get(index);
    }
    // Reads the catalogue afresh whatever the stale mark says, and builds the document under the
    // lock because it reads the shared list.
    std::string midnam() {
        const std::lock_guard<std::mutex> lock(_listMutex);
        refreshList();
        return midnamDocument(_list.entries(), _model);
    }
    const std::string& model() const { return _model; }
    // Returns a copy, which the caller can go through after the lock is released.
    Catalogue catalogue() {
        const std::lock_guard<std::mutex> lock(_listMutex);
        refreshList();
        return _list.entries();
    }

    const Uris& uris() const { return _uris; }
    ReplayedProgram& replayed() { return _replayed; }

private:
    // The audio thread's part of a host's replay of a restored program's number.
    void replay(Event& event) {
        if (event.kind == Event::NOTE_ON) _replayed.noteOn();
        if (event.kind != Event::PROGRAM_CHANGE) return;
        const int selected = int(_replayed.programChange(std::uint32_t(event.number)));
        if (selected != event.number)
            TOBRELUND_RT_DEBUG("LV2: Program Change %d is the host's number for the restored program %d.", event.number,
                               selected);
        event.number = selected;
    }
    // The user's own patches as presets, in step with the catalogue (the library's are in the plug-in's bundle).
    void keepPresets() {
        const boost::filesystem::path bundle = userPresetBundle();
        if (bundle.empty() || _bundle.empty()) return;
        keepUserPresets(bundle, catalogue(), URI, _bundle / "manifest.ttl");
    }
    void refreshList() {
        _listStale.store(false, std::memory_order_relaxed);
        _list.follow(readCatalogue(library()->CATALOGUE.current()));
    }

    Synth* const _synth;
    const boost::filesystem::path _bundle;  // the plug-in's, with the library's presets
    const Uris _uris;
    const LV2_Worker_Schedule* const _schedule;
    const LV2_Programs_Host* const _programsHost;
    const LV2_Midnam* const _midnam;
    HostLog _log;
    const LV2_Atom_Sequence* _in = nullptr;
    float* _out = nullptr;
    EventRoom _events;
    std::atomic<bool> _changed{false};  // for the audio thread: tell the host the catalogue changed
    std::atomic<bool> _listStale{false};
    std::mutex _listMutex;  // the list, shared by the host's control threads
    ProgramList _list;
    ReplayedProgram _replayed;
    // Set in the constructor and not changed after, so model reads it without the lock.
    std::string _model;
    // Declared last and so destroyed first: when construction fails after subscribing, the
    // subscription goes before the members its callback uses.
    CatalogueFeed::Subscription _subscription;  // the library's watch of the modules folder tells catalogueChanged
};

void Instance::run(std::uint32_t frames) {
    if (_changed.exchange(false, std::memory_order_acquire)) {
        if (_midnam) _midnam->update(_midnam->handle);
        if (_schedule) {
            const std::uint32_t what = 0;
            _schedule->schedule_work(_schedule->handle, sizeof what, &what);
        }
    }
    if (!_out) return;
    _events.begin(_out, frames);
    if (_in) {
        // Frames out of order or past the block are moved to the nearest in it (the room keeps them in order).
        LV2_ATOM_SEQUENCE_FOREACH(_in, ev) {
            if (ev->body.type != _uris.midiEvent) continue;
            const std::int64_t at = ev->time.frames;
            const std::uint32_t frame = at < 0 || !frames ? 0 : at >= frames ? frames - 1 : std::uint32_t(at);
            Event event;
            if (translateMidi(reinterpret_cast<const std::uint8_t*>(ev + 1), ev->body.size, frame, event)) {
                replay(event);
                _events.add(*_synth, event);
            }
        }
    }
    _events.finish(*_synth);
}

Instance* instance(LV2_Handle handle) { return static_cast<Instance*>(handle); }

extern "C" {

// Each callback's thread, in LV2's threading classes: instantiate, activate, deactivate and cleanup are a
// control thread's, the instance's one at a time and never during its run; run and connect_port the audio
// thread's; the extensions' callbacks say their own. A control thread.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features) {
    TOBRELUND_DEBUG("LV2: instantiate(%g, %s)", rate, bundle ? bundle : "");
    Instance* made = nullptr;
    guarded(LOG, "instantiate", [&] {
        const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
        if (!map) {
            TOBRELUND_ERROR("The host offers no %s: cannot instantiate.", LV2_URID__map);
            return;
        }
        // Checked as the host tells it, then rounded: a rate just below the naive rate rounds onto it.
        const double rounded = std::round(rate);
        if (!library() || !PCM::servesRate(library()->CONFIG, rate) || !PCM::servesRate(library()->CONFIG, rounded)) {
            char told[32];
            *std::to_chars(told, told + sizeof told - 1, rate).ptr = '\0';
            TOBRELUND_ERROR("The sample rate %s Hz is not between %d Hz and the naive rate %ld Hz: cannot instantiate.",
                            told, PCM::LOWEST_RATE, library() ? long(library()->CONFIG.naiveRate()) : 0L);
            return;
        }
        Synth* const synth = library().instantiate((unsigned long)rounded);
        try {
            made = new Instance(synth, *map, features, bundle);
        } catch (...) {
            library().cleanup(synth);
            throw;
        }
    });
    return made;
}

// The audio thread, or a control thread between runs.
void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    if (handle) instance(handle)->connect(port, data);
}

// A control thread.
void activate(LV2_Handle handle) {
    TOBRELUND_DEBUG("LV2: activate");
    if (!handle) return;
    instance(handle)->reportDropped();
    instance(handle)->activate();
}

// The audio thread.
void run(LV2_Handle handle, uint32_t frames) {
    // Stands outside guarded, so that a line logged by guarded itself is queued without waiting as
    // well.
    const LogQueue::AudioThread audio;
    if (!handle) return;
    guarded(LOG, "run", [&] { instance(handle)->run(frames); });
}

// A control thread.
void deactivate(LV2_Handle handle) {
    TOBRELUND_DEBUG("LV2: deactivate");
    if (!handle) return;
    instance(handle)->synth().stop();
    instance(handle)->reportDropped();
}

// A control thread.
void cleanup(LV2_Handle handle) {
    TOBRELUND_DEBUG("LV2: cleanup");
    // Deleting a null handle does nothing, so this callback needs no check of its own.
    guarded(LOG, "cleanup", [&] { delete instance(handle); });
    TOBRELUND_DEBUG("Cleaned up.");
}

// Control threads, several at once (the list's mutex); never the audio thread.
const LV2_Program_Descriptor* get_program(LV2_Handle handle, uint32_t index) {
    const LV2_Program_Descriptor* found = nullptr;
    if (handle) guarded(LOG, "get_program", [&] { found = instance(handle)->program(index); });
    return found;
}

// A control thread or the audio thread: no lock, no allocation.
void select_program(LV2_Handle handle, uint32_t bank, uint32_t program) {
    TOBRELUND_DEBUG("LV2: select_program(%u, %u)", bank, program);
    if (!handle || bank > 0x7fffffffu) return;
    instance(handle)->replayed().forget();
    instance(handle)->synth().selectProgram(int(bank), program);
}

// Copies with malloc, because the host hands the string back to freeString, which uses free. Null
// when there is no memory; the extra byte is the terminator.
char* strdupOrNull(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Control threads, as get_program; the host frees the text with freeString, from any thread.
char* midnam(LV2_Handle handle) {
    char* doc = nullptr;
    if (handle) guarded(LOG, "midnam", [&] { doc = strdupOrNull(instance(handle)->midnam()); });
    return doc;
}

// Control threads, as midnam.
char* model(LV2_Handle handle) {
    char* name = nullptr;
    if (handle) guarded(LOG, "model", [&] { name = strdupOrNull(instance(handle)->model()); });
    return name;
}

void freeString(char* text) { std::free(text); }

// The host's worker thread, never the audio thread.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t,
                       const void*) {
    if (handle) guarded(LOG, "work", [&] { instance(handle)->work(); });
    return LV2_WORKER_SUCCESS;
}

// The audio thread: nothing to take back.
LV2_Worker_Status work_response(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

// Control threads, never the audio thread: save and restore read the catalogue under the list's mutex.
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*) {
    LV2_State_Status status = LV2_STATE_SUCCESS;
    if (!handle) return LV2_STATE_ERR_UNKNOWN;
    guarded(LOG, "save", [&] {
        Instance& in = *instance(handle);
        const sizex selected = in.synth().selectedProgram();
        if (selected == SIZEX_NEG) return;  // nothing selected: the default program
        std::string name;
        for (const CatalogueEntry& entry : in.catalogue())
            if (entry.program == selected && entry.module) name = entry.name;
        const int32_t bank = ProgramInfo::BANK, program = int32_t(selected);
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        const Uris& uris = in.uris();
        status = store(state, uris.bank, &bank, sizeof bank, uris.atomInt, flags);
        if (!status) status = store(state, uris.program, &program, sizeof program, uris.atomInt, flags);
        if (!status && !name.empty())
            status = store(state, uris.module, name.c_str(), name.size() + 1, uris.atomString, flags);
        const auto hosts = in.replayed().remembered(selected);
        const int32_t hostProgram = hosts ? int32_t(*hosts) : -1;
        if (!status && hosts)
            status = store(state, uris.hostProgram, &hostProgram, sizeof hostProgram, uris.atomInt, flags);
        TOBRELUND_DEBUG("LV2: saved program %d '%s' (the host's %d)", program, name.c_str(), hostProgram);
    });
    return status;
}

// Control threads, as save.
// Selects a restored program and waits (bounded) for its module: restore runs
// off the audio thread, and a host that renders offline right after it (an
// export) must hear the restored patch from the first note.
void selectAndLoad(Instance& in, const CatalogueEntry& entry) {
    in.synth().selectProgram(int(entry.bank), entry.program);
    const std::string failed =
        in.synth().loadPrograms(std::to_string(entry.bank) + ":" + std::to_string(entry.program));
    if (!failed.empty()) TOBRELUND_WARN("The restored program: %s", failed.c_str());
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*) {
    if (!handle) return LV2_STATE_ERR_UNKNOWN;
    LV2_State_Status status = LV2_STATE_SUCCESS;
    guarded(LOG, "restore", [&] {
        Instance& in = *instance(handle);
        const Uris& uris = in.uris();
        auto integer = [&](LV2_URID key, std::uint32_t& out) {
            size_t size = 0;
            uint32_t type = 0, flags = 0;
            const void* value = retrieve(state, key, &size, &type, &flags);
            if (!value || type != uris.atomInt || size != sizeof(int32_t)) return false;
            const int32_t v = *static_cast<const int32_t*>(value);
            if (v < 0) return false;
            out = std::uint32_t(v);
            return true;
        };
        SavedProgram saved{0, 0, {}};
        const bool numbered = integer(uris.program, saved.program);
        if (!integer(uris.bank, saved.bank)) saved.bank = ProgramInfo::BANK;
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* name = retrieve(state, uris.module, &size, &type, &flags);
        if (name && type == uris.atomString && size)
            saved.module.assign(static_cast<const char*>(name), strnlen(static_cast<const char*>(name), size));
        if (!numbered) {
            if (saved.module.empty()) return;  // a state from before any selection
            // A preset names its module alone: it selects the module wherever it sits now.
            const Catalogue entries = in.catalogue();
            const CatalogueEntry* const entry = moduleEntry(entries, saved.module);
            if (!entry) {
                TOBRELUND_WARN("The preset's patch '%s' is not in the catalogue: keeping the selection.",
                               logExcerpt(saved.module).c_str());
                return;
            }
            in.replayed().forget();
            selectAndLoad(in, *entry);
            TOBRELUND_DEBUG("LV2: the preset selected program %u '%s'", entry->program, entry->name.c_str());
            return;
        }
        bool moved = false;
        const auto entry = restoredProgram(in.catalogue(), saved, &moved);
        if (!entry) {
            TOBRELUND_WARN("The saved program %u:%u ('%s') is not in the catalogue: keeping the selection.", saved.bank,
                           saved.program, logExcerpt(saved.module).c_str());
            status = LV2_STATE_ERR_NO_PROPERTY;
            return;
        }
        if (moved)
            TOBRELUND_INFO("The saved program '%s' was number %u and is now %u: selecting it by its name.",
                           logExcerpt(saved.module).c_str(), saved.program, entry->program);
        else if (!saved.module.empty() && !(entry->module && entry->name == saved.module))
            TOBRELUND_WARN("The saved program '%s' is gone: selecting number %u, now '%s'.",
                           logExcerpt(saved.module).c_str(), saved.program, logExcerpt(entry->name).c_str());
        // The host may send its own number for the module again, as it knew it when the state was saved.
        std::uint32_t hosts = 0;
        if (!integer(uris.hostProgram, hosts)) hosts = saved.program;
        const bool byName = !saved.module.empty() && entry->module && entry->name == saved.module;
        if (byName && in.replayed().restored(hosts, entry->program)) {
            TOBRELUND_INFO(
                "Until the first note, a Program Change to %u, the host's number for '%s', selects it at %u.", hosts,
                logExcerpt(entry->name).c_str(), entry->program);
        } else {
            in.replayed().forget();
        }
        selectAndLoad(in, *entry);
        TOBRELUND_DEBUG("LV2: restored program %u '%s'", entry->program, entry->name.c_str());
    });
    return status;
}

// Any thread but the audio thread (a test, through our extension data).
void catalogue_changed(LV2_Handle handle) {
    if (handle) guarded(LOG, "catalogue_changed", [&] { instance(handle)->catalogueChanged(); });
}

// Any thread: the interfaces are constants.
const void* extension_data(const char* uri) {
    static const LV2_State_Interface STATE{save, restore};
    static const LV2_Worker_Interface WORKER{work, work_response, nullptr};
    static const LV2_Programs_Interface PROGRAMS{get_program, select_program};
    static const LV2_Midnam_Interface MIDNAM{midnam, model, freeString};
    static const TobrelundCatalogueInterface CATALOGUE{catalogue_changed};
    if (!std::strcmp(uri, LV2_STATE__interface)) return &STATE;
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &WORKER;
    if (!std::strcmp(uri, LV2_PROGRAMS__Interface)) return &PROGRAMS;
    if (!std::strcmp(uri, LV2_MIDNAM__interface)) return &MIDNAM;
    if (!std::strcmp(uri, TOBRELUND_CATALOGUE_INTERFACE)) return &CATALOGUE;
    return nullptr;
}

}  // extern "C"

const LV2_Descriptor DESCRIPTOR{URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data};

}  // namespace

// Any thread; the first call loads the library (the loading thread of docs/threads.md).
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 && library() ? &DESCRIPTOR : nullptr;
}
