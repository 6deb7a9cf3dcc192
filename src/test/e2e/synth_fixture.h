// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One instance of the built plug-in driven only through its descriptor, and
// helpers that make MIDI events and render event streams in any block pattern.

#include <alsa/seq_event.h>

#include <algorithm>
#include <vector>

#include "plugin_fixture.h"

// The frame travels in time.tick, the field render sorts into blocks by. Fields not set here, the
// channel among them, stay zero.
inline snd_seq_event_t noteEvent(unsigned char type, unsigned frame, unsigned char note, unsigned char velocity) {
    snd_seq_event_t event{};
    event.type = type;
    event.time.tick = frame;
    event.data.note.note = note;
    event.data.note.velocity = velocity;
    return event;
}
inline snd_seq_event_t controlEvent(unsigned char type, unsigned frame, unsigned param, int value) {
    snd_seq_event_t event{};
    event.type = type;
    event.time.tick = frame;
    event.data.control.param = param;
    event.data.control.value = value;
    return event;
}
inline snd_seq_event_t noteOn(unsigned frame, unsigned char note, unsigned char velocity = 100) {
    return noteEvent(SND_SEQ_EVENT_NOTEON, frame, note, velocity);
}
inline snd_seq_event_t noteOff(unsigned frame, unsigned char note) {
    return noteEvent(SND_SEQ_EVENT_NOTEOFF, frame, note, 0);
}

// The plug-in holds raw addresses of _out and _controls from connect_port on, so an instance can't
// be copied. The library must outlive it, since only its descriptor pointer is kept.
class Synth {
public:
    Synth(const PluginLibrary& library, unsigned long rate) : _dssi(library.descriptor()) {
        const LADSPA_Descriptor* ladspa = _dssi->LADSPA_Plugin;
        _handle = ladspa->instantiate(ladspa, rate);
        // A refused rate leaves the handle null. Test the object before rendering, because run
        // doesn't check.
        if (!_handle) return;
        // Port 0 is the audio output; ports 1 and 2 read _controls[0] and _controls[1].
        for (unsigned long port = 0; port < 3; ++port)
            ladspa->connect_port(_handle, port, port ? &_controls[port - 1] : _out.data());
        ladspa->activate(_handle);
    }
    ~Synth() {
        if (_handle) _dssi->LADSPA_Plugin->cleanup(_handle);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    explicit operator bool() const { return _handle; }
    LADSPA_Handle handle() const { return _handle; }
    const DSSI_Descriptor* dssi() const { return _dssi; }

    // Renders frames in blocks whose sizes cycle through blockSizes; events carry
    // absolute frames and are handed to the block they fall in.
    std::vector<float> render(size_t frames, std::vector<snd_seq_event_t> events,
                              const std::vector<unsigned>& blockSizes = {256}) {
        std::vector<float> out;
        out.reserve(frames);
        size_t next = 0;
        for (size_t at = 0, b = 0; at < frames; ++b) {
            // The last block is cut to fit: 1000 frames in blocks of 256 end with one of 232. A
            // pattern needs at least one non-zero size, or the loop never advances.
            const unsigned n = unsigned(std::min<size_t>(blockSizes[b % blockSizes.size()], frames - at));
            std::vector<snd_seq_event_t> block;
            // Events must be in frame order, as next only moves forward. One at frame 300 goes
            // into the block starting at 256, as tick 44; those at or past frames are never handed
            // over.
            for (; next < events.size() && events[next].time.tick < at + n; ++next) {
                block.push_back(events[next]);
                block.back().time.tick -= unsigned(at);
            }
            run(n, block);
            out.insert(out.end(), _out.begin(), _out.begin() + n);
            at += n;
        }
        return out;
    }
    void run(unsigned long n, std::vector<snd_seq_event_t>& events) {
        // Growing may move the samples, so port 0 is connected again before the plug-in writes.
        // The buffer never shrinks.
        if (_out.size() < n) {
            _out.resize(n);
            _dssi->LADSPA_Plugin->connect_port(_handle, 0, _out.data());
        }
        _dssi->run_synth(_handle, n, events.data(), events.size());
    }
    // Holds the latest block from its start; a later run overwrites it and may move it.
    const float* output() const { return _out.data(); }
    // Control port 1 + index (alpha, beta) reads value from the next block on.
    void setControl(unsigned index, float value) { _controls[index] = value; }

private:
    const DSSI_Descriptor* const _dssi;
    LADSPA_Handle _handle = nullptr;
    std::vector<float> _out = std::vector<float>(4096);
    float _controls[2] = {0, 0};
};
