// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A DSSI plug-in driven as a host drives it: dlopen, its first descriptor, an
// activated instance with every port connected and each control at the
// default its hints give, programs found by name, notes as sequencer events.

#include <dlfcn.h>
#include <dssi.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

class LoadedPlugin {
public:
    explicit LoadedPlugin(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        // The handle is tested first because glibc takes a null handle as RTLD_DEFAULT and would
        // search the whole process for the symbol.
        auto entry = _handle ? reinterpret_cast<DSSI_Descriptor_Function>(dlsym(_handle, "dssi_descriptor")) : nullptr;
        _descriptor = entry ? entry(0) : nullptr;
    }
    ~LoadedPlugin() {
        if (_handle) dlclose(_handle);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    const DSSI_Descriptor* descriptor() const { return _descriptor; }

private:
    void* _handle;
    const DSSI_Descriptor* _descriptor = nullptr;
};

// The value a host starts a control at: the LADSPA default hint, else the lower bound, else 0.
inline LADSPA_Data defaultControl(const LADSPA_PortRangeHint& hint, unsigned long rate) {
    const auto h = hint.HintDescriptor;
    // With the sample-rate hint the bounds are multiples of the rate: 0.5 at 44100 Hz becomes
    // 22050.
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? double(rate) : 1;
    const double low = hint.LowerBound * scale, high = hint.UpperBound * scale;
    // A logarithm needs both bounds above zero; otherwise the interpolation falls back to linear.
    const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h) && low > 0 && high > 0;
    const auto between = [&](double w) {
        // Between 100 and 10000 the middle is 1000 on the logarithmic scale and 5050 on the linear
        // one.
        return logarithmic ? std::exp(std::log(low) * (1 - w) + std::log(high) * w) : low * (1 - w) + high * w;
    };
    double value = LADSPA_IS_HINT_BOUNDED_BELOW(h) ? low : 0;
    if (LADSPA_IS_HINT_DEFAULT_MINIMUM(h)) value = low;
    else if (LADSPA_IS_HINT_DEFAULT_LOW(h)) value = between(0.25);
    else if (LADSPA_IS_HINT_DEFAULT_MIDDLE(h)) value = between(0.5);
    else if (LADSPA_IS_HINT_DEFAULT_HIGH(h)) value = between(0.75);
    else if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(h)) value = high;
    else if (LADSPA_IS_HINT_DEFAULT_0(h)) value = 0;
    else if (LADSPA_IS_HINT_DEFAULT_1(h)) value = 1;
    else if (LADSPA_IS_HINT_DEFAULT_100(h)) value = 100;
    else if (LADSPA_IS_HINT_DEFAULT_440(h)) value = 440;
    // Rounding comes last, so an interpolated default is whole too: the middle of 0 to 127 is 63.5
    // and becomes 64.
    if (LADSPA_IS_HINT_INTEGER(h)) value = std::round(value);
    return LADSPA_Data(value);
}

class RunningSynth {
public:
    RunningSynth(const DSSI_Descriptor& d, unsigned long rate, unsigned long block)
        : _d(d), _l(*d.LADSPA_Plugin), _block(block), _buffers(_l.PortCount, std::vector<LADSPA_Data>(block)) {
        _handle = _l.instantiate(&_l, rate);
        if (!_handle) return;
        for (unsigned long p = 0; p < _l.PortCount; ++p) {
            const auto kind = _l.PortDescriptors[p];
            if (LADSPA_IS_PORT_CONTROL(kind) && LADSPA_IS_PORT_INPUT(kind))
                _buffers[p][0] = defaultControl(_l.PortRangeHints[p], rate);
            if (LADSPA_IS_PORT_AUDIO(kind) && LADSPA_IS_PORT_OUTPUT(kind)) _outputs.push_back(p);
            // The plug-in keeps this address, so the buffers must not be resized or moved while
            // the instance lives.
            _l.connect_port(_handle, p, _buffers[p].data());
        }
        if (_l.activate) _l.activate(_handle);
    }
    ~RunningSynth() {
        if (!_handle) return;
        if (_l.deactivate) _l.deactivate(_handle);
        _l.cleanup(_handle);
    }
    // A copy would clean up the same handle twice, and its buffers would not be the connected
    // ones.
    RunningSynth(const RunningSynth&) = delete;
    RunningSynth& operator=(const RunningSynth&) = delete;
    explicit operator bool() const { return _handle; }

    // Selects the program the host lists under this name (trailing blanks aside), or says false.
    bool selectProgram(const std::string& name) {
        if (!_d.get_program || !_d.select_program) return false;
        for (unsigned long i = 0;; ++i) {
            const DSSI_Program_Descriptor* program = _d.get_program(_handle, i);
            if (!program) return false;
            std::string listed = program->Name ? program->Name : "";
            listed.erase(listed.find_last_not_of(' ') + 1);
            if (listed == name) {
                _d.select_program(_handle, program->Bank, program->Program);
                return true;
            }
        }
    }
    // The name of the host's first listed program, or empty.
    std::string firstProgram() const {
        const DSSI_Program_Descriptor* program = _d.get_program ? _d.get_program(_handle, 0) : nullptr;
        return program && program->Name ? program->Name : "";
    }
    void noteOn(unsigned char note) {
        snd_seq_event_t on;
        std::memset(&on, 0, sizeof on);
        on.type = SND_SEQ_EVENT_NOTEON;
        on.data.note.note = note;
        on.data.note.velocity = 100;
        _d.run_synth(_handle, _block, &on, 1);
    }
    // A block with a note-on at its start and its note-off at frame off.
    void noteOnAndOff(unsigned char note, unsigned off) {
        twoEvents(note, SND_SEQ_EVENT_NOTEON, 0, SND_SEQ_EVENT_NOTEOFF, off);
    }
    // A block in which the held note is struck again at frame at: its note-off and a new note-on there.
    void retrigger(unsigned char note, unsigned at) {
        twoEvents(note, SND_SEQ_EVENT_NOTEOFF, at, SND_SEQ_EVENT_NOTEON, at);
    }
    void run() { _d.run_synth(_handle, _block, nullptr, 0); }
    // Deactivated and activated again: the note state and the chip as activate leaves them.
    void restart() {
        if (_l.deactivate) _l.deactivate(_handle);
        if (_l.activate) _l.activate(_handle);
    }
    // The last block of the first audio output.
    const std::vector<LADSPA_Data>& output() const { return _buffers[_outputs.front()]; }
    // Sum of squares of the last block, over every audio output.
    double blockEnergy() const {
        double sum = 0;
        for (const unsigned long p : _outputs)
            for (const LADSPA_Data x : _buffers[p]) sum += double(x) * x;
        return sum;
    }
    size_t channels() const { return _outputs.size(); }

private:
    // A block with two events of note, in this order, at their frames.
    void twoEvents(unsigned char note, snd_seq_event_type_t first, unsigned firstAt, snd_seq_event_type_t second,
                   unsigned secondAt) {
        snd_seq_event_t events[2];
        std::memset(events, 0, sizeof events);
        events[0].type = first;
        events[0].time.tick = firstAt;
        events[1].type = second;
        events[1].time.tick = secondAt;
        for (snd_seq_event_t& event : events) {
            event.data.note.note = note;
            event.data.note.velocity = 100;
        }
        _d.run_synth(_handle, _block, events, 2);
    }

    const DSSI_Descriptor& _d;
    const LADSPA_Descriptor& _l;
    unsigned long _block;
    std::vector<std::vector<LADSPA_Data>> _buffers;
    std::vector<unsigned long> _outputs;
    LADSPA_Handle _handle = nullptr;
};
