// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "error.h"

// Locates a DSSI plug-in, loads it and runs one instance of it, throwing UserError where something
// needed is absent. A PluginLibrary hands out a descriptor, and a PluginInstance is built from
// that. Both keep pointing into the loaded library, so the library must outlive the instance. The
// instance owns the memory its ports are connected to: control values written there are what the
// plug-in reads, and run leaves the audio in buffers that output exposes until the next run
// overwrites them.
std::string findPlugin(const std::string& name) {
    // A name with a slash is taken as a path and returned unchecked; PluginLibrary reports it if
    // it cannot be read.
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    // DSSI_PATH replaces the default directories rather than adding to them, so a variable set to
    // nothing leaves nowhere to search and ends in the throw below.
    if (const char* value = std::getenv("DSSI_PATH")) {
        path = value;
    } else {
        const char* home = std::getenv("HOME");
        path = std::string("/usr/local/lib/dssi:/usr/lib/dssi") + (home ? std::string(":") + home + "/.dssi" : "");
    }
    // Both "synth" and "synth.so" give "synth.so". The size test comes first because size() - 3
    // would wrap round for a shorter name.
    const std::string file = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 ? name : name + ".so";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + file;
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    throw UserError("no plug-in " + file + " on the DSSI path " + path);
}

PluginLibrary::PluginLibrary(const std::string& path) : _path(path) {
    if (access(path.c_str(), R_OK) != 0) throw UserError("cannot open the plug-in " + path + ": no such readable file");
    // RTLD_NOW resolves every function when loading, so an undefined one fails here with a message
    // instead of in the middle of a render. RTLD_LOCAL keeps the plug-in's symbols from satisfying
    // those of libraries loaded later.
    _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle) throw UserError("cannot load the plug-in " + path + ": " + dlerror());
    _entry = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(_handle, "dssi_descriptor"));
    if (!_entry) {
        // The destructor does not run for a constructor that throws, so the handle is closed by
        // hand.
        dlclose(_handle);
        throw UserError(path + " is not a DSSI plug-in: it has no dssi_descriptor");
    }
}

PluginLibrary::~PluginLibrary() { dlclose(_handle); }

// Walks the indexes from 0 until the plug-in returns null, gathering the labels it passes so that
// the error can name them. Entries without a LADSPA descriptor or label are skipped, even when an
// empty label asks for the first.
const DSSI_Descriptor& PluginLibrary::descriptor(const std::string& label) const {
    std::string labels;
    for (unsigned long i = 0;; ++i) {
        const DSSI_Descriptor* d = _entry(i);
        if (!d) break;
        if (!d->LADSPA_Plugin || !d->LADSPA_Plugin->Label) continue;
        if (label.empty() || label == d->LADSPA_Plugin->Label) return *d;
        labels += std::string(labels.empty() ? "" : ", ") + d->LADSPA_Plugin->Label;
    }
    if (label.empty()) throw UserError(_path + " offers no plug-in");
    throw UserError("no plug-in labelled " + label + " in " + _path +
                    " (it has: " + (labels.empty() ? "none" : labels) + ")");
}

namespace {

// The value a host starts a control input at, from its range hints.
float controlDefault(const LADSPA_PortRangeHint& hint, unsigned long rate) {
    const auto h = hint.HintDescriptor;
    float lo = hint.LowerBound, hi = hint.UpperBound;
    // Bounds hinted as multiples of the sample rate become absolute here: 0.5 at 44100 gives
    // 22050.
    if (LADSPA_IS_HINT_SAMPLE_RATE(h)) lo *= float(rate), hi *= float(rate);
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(h) && lo > 0 && hi > 0;
    // Weighted mean of the bounds, with w the share of the upper one. From 20 to 20000 the middle
    // is 10010 on a linear scale, but about 632 on a logarithmic one, which needs both bounds
    // above zero.
    auto between = [&](float w) {
        return log ? std::exp(std::log(lo) * (1 - w) + std::log(hi) * w) : lo * (1 - w) + hi * w;
    };
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM:
            return lo;
        case LADSPA_HINT_DEFAULT_LOW:
            return between(0.25f);
        case LADSPA_HINT_DEFAULT_MIDDLE:
            return between(0.5f);
        case LADSPA_HINT_DEFAULT_HIGH:
            return between(0.75f);
        case LADSPA_HINT_DEFAULT_MAXIMUM:
            return hi;
        case LADSPA_HINT_DEFAULT_0:
            return 0;
        case LADSPA_HINT_DEFAULT_1:
            return 1;
        case LADSPA_HINT_DEFAULT_100:
            return 100;
        case LADSPA_HINT_DEFAULT_440:
            return 440;
        default:
            // Without a default hint, the middle of a full range is used, or else the value
            // nearest 0 that a single bound permits: a lower bound of 10 gives 10, one of -5 gives
            // 0.
            if (LADSPA_IS_HINT_BOUNDED_BELOW(h) && LADSPA_IS_HINT_BOUNDED_ABOVE(h)) return between(0.5f);
            if (LADSPA_IS_HINT_BOUNDED_BELOW(h)) return std::max(lo, 0.0f);
            if (LADSPA_IS_HINT_BOUNDED_ABOVE(h)) return std::min(hi, 0.0f);
            return 0;
    }
}

}  // namespace

// Checks what it can before instantiate, so that a refused plug-in leaves no handle to clean up.
// The buffers get their final size before connect_port takes their addresses; resizing one later
// would leave the plug-in with a dangling pointer. No run may ask for more than maxBlock frames,
// the length of each audio buffer.
PluginInstance::PluginInstance(const DSSI_Descriptor& descriptor, unsigned long rate, unsigned long maxBlock)
    : _descriptor(descriptor), _ladspa(*descriptor.LADSPA_Plugin), _rate(rate) {
    if (!_descriptor.run_synth) throw UserError(std::string(_ladspa.Label) + " is not a synth: it has no run_synth");
    _controls.resize(_ladspa.PortCount);
    _spareAudio.resize(maxBlock);
    for (unsigned long p = 0; p < _ladspa.PortCount; ++p) {
        const auto d = _ladspa.PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(d) && LADSPA_IS_PORT_OUTPUT(d)) _outputs.emplace_back(maxBlock);
    }
    if (_outputs.empty()) throw UserError(std::string(_ladspa.Label) + " has no audio output");
    _handle = _ladspa.instantiate(&_ladspa, rate);
    if (!_handle) throw UserError(std::string(_ladspa.Label) + " could not be instantiated: instantiate returned null");
    unsigned channel = 0;
    for (unsigned long p = 0; p < _ladspa.PortCount; ++p) {
        const auto d = _ladspa.PortDescriptors[p];
        LADSPA_Data* location;
        if (LADSPA_IS_PORT_AUDIO(d)) {
            // Audio inputs all share one buffer, which starts as silence; outputs are numbered in
            // port order.
            location = LADSPA_IS_PORT_OUTPUT(d) ? _outputs[channel++].data() : _spareAudio.data();
        } else {
            _controls[p] = LADSPA_IS_PORT_INPUT(d) ? controlDefault(_ladspa.PortRangeHints[p], rate) : 0;
            location = &_controls[p];
        }
        _ladspa.connect_port(_handle, p, location);
    }
    if (_ladspa.activate) _ladspa.activate(_handle);

    if (_descriptor.get_program && _descriptor.select_program)
        for (unsigned long i = 0; const DSSI_Program_Descriptor* p = _descriptor.get_program(_handle, i); ++i)
            _programs.push_back({p->Bank, p->Program});
    // Where two ports ask for the same controller, the later port replaces the earlier one.
    _controllerPorts.fill(-1);
    if (_descriptor.get_midi_controller_for_port)
        for (unsigned long p = 0; p < _ladspa.PortCount; ++p) {
            const auto d = _ladspa.PortDescriptors[p];
            if (!LADSPA_IS_PORT_CONTROL(d) || !LADSPA_IS_PORT_INPUT(d)) continue;
            const int c = _descriptor.get_midi_controller_for_port(_handle, p);
            // Controllers 0 and 32 select the bank, whatever a plug-in asks for.
            if (DSSI_CONTROLLER_IS_SET(c) && DSSI_IS_CC(c) && DSSI_CC_NUMBER(c) != 0 && DSSI_CC_NUMBER(c) != 32)
                _controllerPorts[size_t(DSSI_CC_NUMBER(c))] = long(p);
        }
}

bool PluginInstance::lists(unsigned long bank, unsigned long program) const {
    for (const auto& p : _programs)
        if (p.bank == bank && p.program == program) return true;
    return false;
}

// Joins neighbours in the plug-in's own order, without sorting: 0:0, 0:1, 0:3 becomes "0:0-1,
// 0:3". A run ends at a change of bank, a gap or a repeated number.
std::string PluginInstance::programList() const {
    std::string text;
    for (size_t i = 0; i < _programs.size();) {
        size_t j = i;
        while (j + 1 < _programs.size() && _programs[j + 1].bank == _programs[i].bank &&
               _programs[j + 1].program == _programs[j].program + 1)
            ++j;
        text +=
            (text.empty() ? "" : ", ") + std::to_string(_programs[i].bank) + ":" + std::to_string(_programs[i].program);
        if (j > i) text += "-" + std::to_string(_programs[j].program);
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

// A name match returns at once, while a number match is only remembered until every name has been
// tried. A port named "3" therefore wins over port number 3, and the first of two equal names is
// taken.
unsigned long PluginInstance::controlInput(const std::string& nameOrNumber) const {
    std::string inputs;
    std::optional<unsigned long> byNumber;
    for (unsigned long p = 0; p < _ladspa.PortCount; ++p) {
        const auto d = _ladspa.PortDescriptors[p];
        if (!LADSPA_IS_PORT_CONTROL(d) || !LADSPA_IS_PORT_INPUT(d)) continue;
        const char* name = _ladspa.PortNames[p] ? _ladspa.PortNames[p] : "";
        if (nameOrNumber == name) return p;
        if (nameOrNumber == std::to_string(p)) byNumber = p;
        inputs += (inputs.empty() ? "" : ", ") + std::to_string(p) + " " + name;
    }
    if (byNumber) return *byNumber;
    throw UserError("no control input port '" + nameOrNumber + "' in " + _ladspa.Label +
                    " (it has: " + (inputs.empty() ? "none" : inputs) + ")");
}

std::pair<std::optional<float>, std::optional<float>> PluginInstance::range(unsigned long port) const {
    const auto& hint = _ladspa.PortRangeHints[port];
    const float scale = LADSPA_IS_HINT_SAMPLE_RATE(hint.HintDescriptor) ? float(_rate) : 1.0f;
    std::pair<std::optional<float>, std::optional<float>> r;
    if (LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor)) r.first = hint.LowerBound * scale;
    if (LADSPA_IS_HINT_BOUNDED_ABOVE(hint.HintDescriptor)) r.second = hint.UpperBound * scale;
    return r;
}

// Maps 0 to the lower bound and 127 to the upper one, so 64 on a range of 0 to 1 gives about
// 0.504. The logarithmic form interpolates the logarithms instead, which is why both bounds must
// be above zero.
std::optional<float> PluginInstance::fromController(unsigned long port, int value) const {
    const auto h = _ladspa.PortRangeHints[port].HintDescriptor;
    const auto [lo, hi] = range(port);
    const float v = float(value);
    float result;
    if (lo && hi) {
        if (LADSPA_IS_HINT_LOGARITHMIC(h) && *lo > 0 && *hi > 0)
            result = std::exp(std::log(*lo) + (std::log(*hi) - std::log(*lo)) * v / 127.0f);
        else result = *lo + (*hi - *lo) * v / 127.0f;
    } else if (lo) {
        // With one bound, each controller step is one unit: a lower bound of 10 gives 10 to 137,
        // and an upper bound of 10 gives -117 to 10.
        result = *lo + v;
    } else if (hi) {
        result = *hi - 127.0f + v;
    } else {
        return std::nullopt;
    }
    return LADSPA_IS_HINT_INTEGER(h) ? std::nearbyint(result) : result;
}

PluginInstance::~PluginInstance() {
    if (_ladspa.deactivate) _ladspa.deactivate(_handle);
    _ladspa.cleanup(_handle);
}

void PluginInstance::loadAhead(const std::vector<Program>& programs) {
    if (!_descriptor.configure || programs.empty()) return;
    std::string words;
    // Builds a list such as "0:5 1:7 ", each entry followed by a space.
    for (const auto& p : programs) words += std::to_string(p.bank) + ":" + std::to_string(p.program) + " ";
    // What went wrong is the plug-in's to log; the render goes on either way.
    std::free(_descriptor.configure(_handle, "tobrelund:load", words.c_str()));
}

void PluginInstance::selectProgram(unsigned long bank, unsigned long program) {
    if (_descriptor.select_program) _descriptor.select_program(_handle, bank, program);
}

void PluginInstance::run(unsigned long frames, snd_seq_event_t* events, unsigned long count) {
    _descriptor.run_synth(_handle, frames, events, count);
}
