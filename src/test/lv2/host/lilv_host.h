// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A small offline LV2 host over lilv, as a fixture: it loads the bundle built
// in the tree, offers the features a real host gives (URID map and unmap,
// options with the block lengths, bounded block length, the worker, the
// programs host and MIDNAM's update), feeds MIDI as an atom sequence block by
// block and keeps what the plug-in told it. The worker's requests run when the
// test says, as a host's worker thread would run them after the block.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lv2/ardour_midnam.h"
#include "lv2/catalogue_hook.h"
#include "lv2/kxstudio_programs.h"

// One MIDI message at a frame: of the whole render, or of the block.
struct MidiAt {
    std::uint32_t frame;
    std::vector<std::uint8_t> bytes;
};
// The status bytes of these helpers carry channel 0 in their low four bits. By the MIDI standard a
// velocity of 0 makes this message a note-off.
inline MidiAt midiNoteOn(std::uint32_t frame, std::uint8_t note, std::uint8_t velocity = 100) {
    return {frame, {0x90, note, velocity}};
}
inline MidiAt midiNoteOff(std::uint32_t frame, std::uint8_t note) { return {frame, {0x80, note, 64}}; }
inline MidiAt midiProgram(std::uint32_t frame, std::uint8_t program) { return {frame, {0xc0, program}}; }
inline MidiAt midiController(std::uint32_t frame, std::uint8_t controller, std::uint8_t value) {
    return {frame, {0xb0, controller, value}};
}
inline MidiAt midiBend(std::uint32_t frame, int value) {  // -8192 to 8191
    // Shifts the signed bend to 0..16383 and sends it as two 7-bit halves, low half first. A value
    // of 2000 gives 10192, sent as 80 and 79; a centred bend of 0 gives 8192, sent as 0 and 64.
    const int raw = value + 8192;
    return {frame, {0xe0, std::uint8_t(raw & 0x7f), std::uint8_t(raw >> 7)}};
}

class UridMap {
public:
    LV2_URID map(const char* uri) {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Ids start at 1, because 0 means no URID in LV2. The candidate id is used only when the
        // URI is new; a known URI keeps its first id.
        const auto [at, added] = _ids.try_emplace(uri, LV2_URID(_uris.size() + 1));
        // Appended only for a new URI, so that the URI with id n stays at _uris[n - 1], which
        // unmap relies on.
        if (added) _uris.push_back(uri);
        return at->second;
    }
    const char* unmap(LV2_URID id) {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Id 0 and ids not handed out yet give null.
        return id && id <= _uris.size() ? _uris[id - 1].c_str() : nullptr;
    }
    LV2_URID_Map* mapFeature() { return &_map; }
    LV2_URID_Unmap* unmapFeature() { return &_unmap; }

private:
    std::mutex _mutex;
    std::unordered_map<std::string, LV2_URID> _ids;
    std::vector<std::string> _uris;
    LV2_URID_Map _map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap _unmap{this,
                          [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};
};

// What the host offers.
struct HostFeatures {
    bool worker = true;
    bool programsHost = true;
    bool midnam = true;
    bool log = false;              // off, so that the tests read the plug-in's lines on standard error
    std::int32_t maxBlock = 4096;  // 0: no options at all
};

// The world with the bundle loaded, and the plug-in in it.
class Lv2World {
public:
    Lv2World() : _world(lilv_world_new()) {
        // The trailing slash is needed: lilv takes a bundle's URI to be that of a directory.
        LilvNode* bundle = lilv_new_file_uri(_world, nullptr, TOBRELUND_LV2_BUNDLE "/");
        lilv_world_load_bundle(_world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(_world, TOBRELUND_LV2_URI);
        _plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(_world), uri);
        lilv_node_free(uri);
        // This records a test failure but does not throw, so the constructor still finishes, with
        // a null plugin().
        if (!_plugin) ADD_FAILURE() << "no plug-in " TOBRELUND_LV2_URI " in " TOBRELUND_LV2_BUNDLE;
    }
    // Freeing the world also frees the plug-in description that plugin() returns, so instances
    // have to be gone by then.
    ~Lv2World() { lilv_world_free(_world); }
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    LilvWorld* world() const { return _world; }
    // Another bundle's data, as a host that scanned its LV2 path has it.
    void loadBundle(const std::string& dir) {
        LilvNode* bundle = lilv_new_file_uri(_world, nullptr, (dir + "/").c_str());
        lilv_world_load_bundle(_world, bundle);
        lilv_node_free(bundle);
    }
    // The presets for the plug-in, as a preset menu lists them: URI, label and the bank's label (or empty).
    struct Preset {
        std::string uri, label, bank;
        bool operator==(const Preset&) const = default;
    };
    std::vector<Preset> presets() const {
        std::vector<Preset> out;
        LilvNode* const presetClass = lilv_new_uri(_world, LV2_PRESETS__Preset);
        LilvNode* const label = lilv_new_uri(_world, LILV_NS_RDFS "label");
        LilvNode* const bank = lilv_new_uri(_world, LV2_PRESETS__bank);
        LilvNodes* related = lilv_plugin_get_related(_plugin, presetClass);
        LILV_FOREACH(nodes, i, related) {
            const LilvNode* preset = lilv_nodes_get(related, i);
            lilv_world_load_resource(_world, preset);
            Preset found{lilv_node_as_uri(preset), "", ""};
            if (LilvNode* l = lilv_world_get(_world, preset, label, nullptr)) {
                found.label = lilv_node_as_string(l);
                lilv_node_free(l);
            }
            if (LilvNode* b = lilv_world_get(_world, preset, bank, nullptr)) {
                if (LilvNode* l = lilv_world_get(_world, b, label, nullptr)) {
                    found.bank = lilv_node_as_string(l);
                    lilv_node_free(l);
                }
                lilv_node_free(b);
            }
            out.push_back(found);
        }
        lilv_nodes_free(related);
        lilv_node_free(bank);
        lilv_node_free(label);
        lilv_node_free(presetClass);
        std::sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) { return a.uri < b.uri; });
        return out;
    }
    const LilvPlugin* plugin() const { return _plugin; }
    UridMap& urids() { return _urids; }

private:
    LilvWorld* const _world;
    const LilvPlugin* _plugin = nullptr;
    UridMap _urids;
};

// One instance of the LV2 plug-in, driven as a host drives it.
class Lv2Synth {
public:
    static constexpr std::uint32_t MIDI_IN = 0, AUDIO_OUT = 1, ALPHA = 2, BETA = 3;

    Lv2Synth(Lv2World& world, double rate, HostFeatures offered = {}) : _world(world) {
        UridMap& urids = world.urids();
        _sequence = urids.map(LV2_ATOM__Sequence);
        _midiEvent = urids.map(LV2_MIDI__MidiEvent);
        _atomInt = urids.map(LV2_ATOM__Int);
        _atomFloat = urids.map(LV2_ATOM__Float);
        _maxBlock = offered.maxBlock;
        _options[0] = {LV2_OPTIONS_INSTANCE, 0,        urids.map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(std::int32_t), _atomInt, &_maxBlock};
        _options[1] = {LV2_OPTIONS_INSTANCE, 0,        urids.map(LV2_BUF_SIZE__minBlockLength),
                       sizeof(std::int32_t), _atomInt, &MIN_BLOCK};
        _options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        _featureList = {{LV2_URID__map, urids.mapFeature()}, {LV2_URID__unmap, urids.unmapFeature()}};
        if (offered.maxBlock) {
            _featureList.push_back({LV2_OPTIONS__options, _options.data()});
            _featureList.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
        }
        if (offered.worker) _featureList.push_back({LV2_WORKER__schedule, &_schedule});
        if (offered.programsHost) _featureList.push_back({LV2_PROGRAMS__Host, &_programsHost});
        if (offered.midnam) _featureList.push_back({LV2_MIDNAM__update, &_midnamUpdate});
        if (offered.log) _featureList.push_back({LV2_LOG__log, &_log});
        for (LV2_Feature& f : _featureList) _features.push_back(&f);
        _features.push_back(nullptr);
        _instance = lilv_plugin_instantiate(world.plugin(), rate, _features.data());
        if (!_instance) return;
        lilv_instance_connect_port(_instance, MIDI_IN, _seq.data());
        lilv_instance_connect_port(_instance, AUDIO_OUT, _out.data());
        lilv_instance_connect_port(_instance, ALPHA, &_controls[0]);
        lilv_instance_connect_port(_instance, BETA, &_controls[1]);
        lilv_instance_activate(_instance);
    }
    ~Lv2Synth() {
        if (!_instance) return;
        lilv_instance_deactivate(_instance);
        lilv_instance_free(_instance);
    }
    Lv2Synth(const Lv2Synth&) = delete;
    Lv2Synth& operator=(const Lv2Synth&) = delete;

    explicit operator bool() const { return _instance; }
    LilvInstance* instance() const { return _instance; }

    // Renders frames in blocks whose sizes cycle through blockSizes, as the DSSI fixture does.
    std::vector<float> render(size_t frames, const std::vector<MidiAt>& events,
                              const std::vector<unsigned>& blockSizes = {256}) {
        std::vector<float> out;
        out.reserve(frames);
        size_t next = 0;
        for (size_t at = 0, b = 0; at < frames; ++b) {
            const unsigned n = unsigned(std::min<size_t>(blockSizes[b % blockSizes.size()], frames - at));
            std::vector<MidiAt> block;
            for (; next < events.size() && events[next].frame < at + n; ++next)
                block.push_back({std::uint32_t(events[next].frame - at), events[next].bytes});
            if (!fill(block)) return {};
            run(n);
            out.insert(out.end(), _out.begin(), _out.begin() + n);
            at += n;
        }
        return out;
    }
    // The events of the next block into the sequence port, frames from its start; false when they do not fit.
    bool fill(const std::vector<MidiAt>& events) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(_seq.data());
        seq->atom.type = _sequence;
        seq->body.unit = 0;
        seq->body.pad = 0;
        std::size_t size = sizeof(LV2_Atom_Sequence_Body);
        for (const MidiAt& e : events) {
            const std::size_t room = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(std::uint32_t(e.bytes.size()));
            if (sizeof(LV2_Atom) + size + room > _seq.size() * sizeof(_seq[0])) {
                ADD_FAILURE() << "the sequence buffer holds no more events";
                return false;
            }
            auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(&seq->body) + size);
            ev->time.frames = e.frame;
            ev->body.size = std::uint32_t(e.bytes.size());
            ev->body.type = _midiEvent;
            std::memcpy(ev + 1, e.bytes.data(), e.bytes.size());
            size += room;
        }
        seq->atom.size = std::uint32_t(size);
        return true;
    }
    // One block of what fill put in the sequence; allocates nothing here but a longer output than before.
    void run(std::uint32_t n) {
        reserveOutput(n);
        lilv_instance_run(_instance, n);
    }
    // An output port of n frames at least, connected.
    void reserveOutput(std::uint32_t n) {
        if (_out.size() >= n) return;
        _out.resize(n);
        lilv_instance_connect_port(_instance, AUDIO_OUT, _out.data());
    }
    void setControl(unsigned index, float value) { _controls[index] = value; }

    // The worker's requests so far, run as the host's worker thread would; how many ran.
    int runWork() {
        const auto* worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(_instance, LV2_WORKER__interface));
        const int n = _requests;
        for (int i = 0; i < n; ++i)
            worker->work(
                lilv_instance_get_handle(_instance),
                [](LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }, nullptr,
                sizeof _request, _request.data());
        _requests = 0;
        return n;
    }
    int pendingWork() const { return _requests; }

    const LV2_Programs_Interface* programs() const {
        return static_cast<const LV2_Programs_Interface*>(
            lilv_instance_get_extension_data(_instance, LV2_PROGRAMS__Interface));
    }
    // The programs extension's list, as bank:program name.
    std::vector<std::string> programList() const {
        std::vector<std::string> names;
        for (uint32_t i = 0;
             const LV2_Program_Descriptor* p = programs()->get_program(lilv_instance_get_handle(_instance), i); ++i)
            names.push_back(std::to_string(p->bank) + ":" + std::to_string(p->program) + " " + p->name);
        return names;
    }
    void selectProgram(uint32_t bank, uint32_t program) {
        programs()->select_program(lilv_instance_get_handle(_instance), bank, program);
    }
    std::string midnam() const {
        const auto* midnam = static_cast<const LV2_Midnam_Interface*>(
            lilv_instance_get_extension_data(_instance, LV2_MIDNAM__interface));
        char* doc = midnam->midnam(lilv_instance_get_handle(_instance));
        const std::string text = doc ? doc : "";
        midnam->free(doc);
        return text;
    }
    // What the library's watch of the modules folder would call.
    void catalogueChanged() {
        const auto* hook = static_cast<const TobrelundCatalogueInterface*>(
            lilv_instance_get_extension_data(_instance, TOBRELUND_CATALOGUE_INTERFACE));
        hook->changed(lilv_instance_get_handle(_instance));
    }
    const std::vector<int32_t>& programChanges() const { return _programChanges; }
    // The host log's messages so far, each as its type's URI, a space and the text.
    std::vector<std::string> logged() {
        const std::lock_guard<std::mutex> lock(_logMutex);
        return _logged;
    }
    int midnamUpdates() const { return _midnamUpdates; }

    // The state as a host saves it in a session, in Turtle, and back.
    std::string saveState() {
        LilvState* state =
            lilv_state_new_from_instance(_world.plugin(), _instance, _world.urids().mapFeature(), nullptr, nullptr,
                                         nullptr, nullptr, portValue, this, 0, _features.data());
        char* text = lilv_state_to_string(_world.world(), _world.urids().mapFeature(), _world.urids().unmapFeature(),
                                          state, "urn:tobrelund:test-state", nullptr);
        const std::string saved = text ? text : "";
        lilv_free(text);
        lilv_state_free(state);
        return saved;
    }
    void restoreState(const std::string& text) {
        LilvState* state = lilv_state_new_from_string(_world.world(), _world.urids().mapFeature(), text.c_str());
        ASSERT_NE(state, nullptr) << text;
        lilv_state_restore(state, _instance, setPortValue, this, 0, _features.data());
        lilv_state_free(state);
    }

    // A preset applied as hosts apply one: its state loaded from the world, then restored.
    void applyPreset(const std::string& uri) {
        LilvNode* node = lilv_new_uri(_world.world(), uri.c_str());
        lilv_world_load_resource(_world.world(), node);
        LilvState* state = lilv_state_new_from_world(_world.world(), _world.urids().mapFeature(), node);
        lilv_node_free(node);
        ASSERT_NE(state, nullptr) << uri;
        lilv_state_restore(state, _instance, setPortValue, this, 0, _features.data());
        lilv_state_free(state);
    }

    // Properties handed straight to the plug-in's restore, as a host's retrieve
    // function hands them, whatever bytes they hold.
    struct Property {
        std::string key, type, value;
    };
    LV2_State_Status restoreProperties(const std::vector<Property>& properties) {
        struct Source {
            UridMap& urids;
            const std::vector<Property>& properties;
        } source{_world.urids(), properties};
        const auto* state =
            static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(_instance, LV2_STATE__interface));
        return state->restore(
            lilv_instance_get_handle(_instance),
            [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto* from = static_cast<Source*>(h);
                for (const Property& p : from->properties) {
                    if (from->urids.map(p.key.c_str()) != key) continue;
                    *size = p.value.size();
                    *type = from->urids.map(p.type.c_str());
                    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                    return p.value.data();
                }
                return nullptr;
            },
            &source, 0, _features.data());
    }

private:
    static constexpr std::int32_t MIN_BLOCK = 1;

    static const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
        auto* self = static_cast<Lv2Synth*>(data);
        *size = sizeof(float);
        *type = self->_atomFloat;
        // strcmp gives 0 for a match, so "alpha" picks the first control and any other symbol the
        // second. The pointer leads into _controls, which outlives the call.
        return std::strcmp(symbol, "alpha") ? &self->_controls[1] : &self->_controls[0];
    }
    static void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
        auto* self = static_cast<Lv2Synth*>(data);
        // A value that is not a float of the expected size is ignored, and the control keeps what
        // it had.
        if (type != self->_atomFloat || size != sizeof(float)) return;
        self->_controls[std::strcmp(symbol, "alpha") ? 1 : 0] = *static_cast<const float*>(value);
    }

    Lv2World& _world;
    LV2_URID _sequence = 0, _midiEvent = 0, _atomInt = 0, _atomFloat = 0;
    std::int32_t _maxBlock = 0;
    std::array<LV2_Options_Option, 3> _options{};
    std::vector<LV2_Feature> _featureList;
    std::vector<const LV2_Feature*> _features;
    LilvInstance* _instance = nullptr;
    std::vector<std::uint64_t> _seq = std::vector<std::uint64_t>(1 << 14);  // 128 KiB, 8-byte aligned
    std::vector<float> _out = std::vector<float>(8192);
    float _controls[2] = {0, 0};

    // The worker's queue: room for a few requests, no allocation on the audio thread.
    std::array<std::uint8_t, 64> _request{};
    int _requests = 0;
    LV2_Worker_Schedule _schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                      auto* self = static_cast<Lv2Synth*>(h);
                                      // A request of more than 64 bytes is refused and not
                                      // counted, so the buffer never overflows.
                                      if (size > self->_request.size()) return LV2_WORKER_ERR_NO_SPACE;
                                      std::memcpy(self->_request.data(), data, size);
                                      ++self->_requests;
                                      return LV2_WORKER_SUCCESS;
                                  }};
    std::vector<int32_t> _programChanges;
    LV2_Programs_Host _programsHost{this, [](LV2_Programs_Handle h, int32_t index) {
                                        static_cast<Lv2Synth*>(h)->_programChanges.push_back(index);
                                    }};
    static int logVprintf(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args) {
        auto* self = static_cast<Lv2Synth*>(h);
        char text[2048];
        // A longer message is cut to 2047 characters in the buffer, while n is still the full
        // length, as printf's callers expect.
        const int n = std::vsnprintf(text, sizeof text, format, args);
        const std::lock_guard<std::mutex> lock(self->_logMutex);
        // The type must be a URID from this world's table, as it is turned back into its URI for
        // the tests to compare.
        self->_logged.push_back(std::string(self->_world.urids().unmap(type)) + " " + text);
        return n;
    }
    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = logVprintf(h, type, format, args);
        va_end(args);
        return n;
    }
    std::mutex _logMutex;  // the plug-in logs from a thread of its own
    std::vector<std::string> _logged;
    LV2_Log_Log _log{this, logPrintf, logVprintf};
    int _midnamUpdates = 0;
    // Only counts. The update can arrive during run, where the allocation tests would notice a
    // growing list.
    LV2_Midnam _midnamUpdate{this, [](LV2_Midnam_Handle h) { ++static_cast<Lv2Synth*>(h)->_midnamUpdates; }};
};
