// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The LV2 plug-in driven as a host drives it, through dlopen and its
// descriptor alone: the URID map and the block lengths as options, an atom
// sequence carrying the note-on, and every port connected.

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Owns the library handle. The descriptor points into the library, so this object must outlive
// each RunningLv2 made from it; a copy would close the same handle twice.
class LoadedLv2 {
public:
    explicit LoadedLv2(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        // A failed dlopen or a missing symbol leaves the descriptor null, and descriptor() then
        // returns null.
        auto entry = _handle ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(_handle, "lv2_descriptor")) : nullptr;
        _descriptor = entry ? entry(0) : nullptr;
    }
    ~LoadedLv2() {
        if (_handle) dlclose(_handle);
    }
    LoadedLv2(const LoadedLv2&) = delete;
    LoadedLv2& operator=(const LoadedLv2&) = delete;
    const LV2_Descriptor* descriptor() const { return _descriptor; }

private:
    void* _handle;
    const LV2_Descriptor* _descriptor = nullptr;
};

// Buffers, options and features are members whose addresses go to the plug-in, so the object can
// be neither copied nor moved. Test it as a bool before playing: after a failed instantiate the
// handle is null, and the note and run methods do not check it.
class RunningLv2 {
public:
    RunningLv2(const LV2_Descriptor& d, const char* bundle, double rate, std::uint32_t block)
        : _d(d), _block(block), _out(block) {
        _seqType = map(LV2_ATOM__Sequence);
        _midiType = map(LV2_MIDI__MidiEvent);
        const LV2_URID atomInt = map(LV2_ATOM__Int);
        _blockLength = std::int32_t(block);
        _options[0] = {LV2_OPTIONS_INSTANCE, 0,       map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(std::int32_t), atomInt, &_blockLength};
        _options[1] = {LV2_OPTIONS_INSTANCE, 0,       map(LV2_BUF_SIZE__nominalBlockLength),
                       sizeof(std::int32_t), atomInt, &_blockLength};
        _options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature* features[] = {&_mapFeature, &_optionsFeature, nullptr};
        _handle = d.instantiate(&d, rate, bundle, features);
        if (!_handle) return;
        // The ports are connected just once, so _out must keep the size it was constructed with: a
        // reallocation would leave the plug-in writing to freed memory.
        d.connect_port(_handle, 0, _seq);
        d.connect_port(_handle, 1, _out.data());
        d.connect_port(_handle, 2, &_controls[0]);
        d.connect_port(_handle, 3, &_controls[1]);
        if (d.activate) d.activate(_handle);
    }
    ~RunningLv2() {
        if (!_handle) return;
        if (_d.deactivate) _d.deactivate(_handle);
        _d.cleanup(_handle);
    }
    RunningLv2(const RunningLv2&) = delete;
    RunningLv2& operator=(const RunningLv2&) = delete;
    explicit operator bool() const { return _handle; }

    // Program 0 of the catalogue through a MIDI Program Change, as any host can send one.
    void noteOn(unsigned char note, int program = -1) {
        // Sizes count from the start of the sequence body, whose header takes 8 bytes. A program
        // change adds 16 + 8, giving 32, and the note 16 + 8 more, giving 56. The program goes
        // first so that it precedes the note at the same frame.
        std::uint32_t size = sizeof(LV2_Atom_Sequence_Body);
        if (program >= 0) size = add(size, {0xc0, std::uint8_t(program)});
        size = add(size, {0x90, note, 100});
        sequence()->atom.size = size;
        _d.run(_handle, _block);
    }
    void noteOff(unsigned char note) {
        sequence()->atom.size = add(sizeof(LV2_Atom_Sequence_Body), {0x80, note, 64});
        _d.run(_handle, _block);
    }
    void run() {
        // An empty sequence is the body header alone; without this reset the previous block's
        // events would be sent again.
        sequence()->atom.size = sizeof(LV2_Atom_Sequence_Body);
        _d.run(_handle, _block);
    }
    // The last block of the audio output.
    const std::vector<float>& output() const { return _out; }
    // A sum of squares, not a mean: divide by the block length before taking the root for an RMS.
    double blockEnergy() const {
        double sum = 0;
        for (const float x : _out) sum += double(x) * x;
        return sum;
    }

private:
    LV2_Atom_Sequence* sequence() {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(_seq);
        seq->atom.type = _seqType;
        seq->body.unit = seq->body.pad = 0;
        return seq;
    }
    // Writes one event at frame 0, size bytes into the body, and returns the size after it with
    // the data padded to 8 bytes, as atom sequences require; the next event starts there.
    std::uint32_t add(std::uint32_t size, std::vector<std::uint8_t> bytes) {
        auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<std::uint8_t*>(&sequence()->body) + size);
        ev->time.frames = 0;
        ev->body.size = std::uint32_t(bytes.size());
        ev->body.type = _midiType;
        std::memcpy(ev + 1, bytes.data(), bytes.size());
        return size + std::uint32_t(sizeof(LV2_Atom_Event) + ((bytes.size() + 7) & ~std::size_t(7)));
    }
    // IDs count from 1 because LV2 reserves 0 as no ID. A URI asked for again gets its first ID,
    // so the plug-in and this class agree on the event types.
    LV2_URID map(const char* uri) {
        const auto [at, added] = _ids.try_emplace(uri, LV2_URID(_ids.size() + 1));
        return at->second;
    }

    const LV2_Descriptor& _d;
    const std::uint32_t _block;
    std::vector<float> _out;
    float _controls[2] = {0, 0};
    alignas(8) std::uint8_t _seq[256] = {};
    LV2_URID _seqType = 0, _midiType = 0;
    std::int32_t _blockLength = 0;
    LV2_Options_Option _options[3];
    std::unordered_map<std::string, LV2_URID> _ids;
    LV2_URID_Map _map{this,
                      [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<RunningLv2*>(h)->map(uri); }};
    LV2_Feature _mapFeature{LV2_URID__map, &_map};
    LV2_Feature _optionsFeature{LV2_OPTIONS__options, _options};
    LV2_Handle _handle = nullptr;
};
