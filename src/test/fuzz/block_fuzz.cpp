// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the block loop through the plug-in's own callbacks, as a host drives
// it: random event streams (out of order, at and past the block end, unknown
// types, velocity 0, note-offs for other notes), block lengths from 0 to
// 65536, program selections in and out of range, deactivate and activate in
// between. Every output sample must be finite.
#include <alsa/seq_event.h>
#include <dlfcn.h>
#include <dssi.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned long RATE = 48000;
constexpr unsigned long LONGEST = 65536;

// Two Python patches (programs 0 and 2, 1 is a gap) in a home of the harness's own.
const char* const PATCHES[][2] = {
    {"lead.py",
     "from tobrelund import *\nprogram.index = 0\n"
     "def on():\n    A.toneflag, A.noiseflag = 1, note.alpha > 0\n"
     "    A.level = 15 * note.velocity\n    A.toneperiod = (note + 12 * note.beta).toneperiod()\n"
     "def off():\n    A.level = max(0, 9 - note.offframe)\n"},
    {"env.py",
     "from tobrelund import *\nprogram.index = 2\nprogram.rate = 300\n"
     "def on():\n    if note.onframe % 7 == 0:\n        chip.envshape = [desc_saw, asc_tri, desc_flip][note.onframe % "
     "3]\n"
     "    A.levelmode = 1\n    chip.envperiod = note.envperiod() * (1 + note.alpha)\n"
     "    chip.noiseperiod = note.onframe\n"},
};

// A home whose configuration plays the patches above.
class Home {
public:
    Home() {
        _home.configure("modulesdir = '" + (_home.root() / "mods").string() + "'\n");
        for (const auto& patch : PATCHES) _home.write(_home.root() / "mods" / patch[0], patch[1]);
    }

private:
    const TestHome _home{TestHome::THIS_PROCESS, "tobrelund-fuzz"};
};

struct Host {
    Host() {
        void* const library = dlopen(TOBRELUND_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        const auto entry = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(library, "dssi_descriptor"));
        dssi = entry ? entry(0) : nullptr;
        if (!dssi) std::abort();
        ladspa = dssi->LADSPA_Plugin;
        handle = ladspa->instantiate(ladspa, RATE);
        if (!handle) std::abort();
        ladspa->connect_port(handle, 0, out.data());
        ladspa->connect_port(handle, 1, &controls[0]);
        ladspa->connect_port(handle, 2, &controls[1]);
        // Never unloaded: libFuzzer may exit from any point of an input.
    }

    const DSSI_Descriptor* dssi = nullptr;
    const LADSPA_Descriptor* ladspa = nullptr;
    LADSPA_Handle handle = nullptr;
    std::vector<float> out = std::vector<float>(LONGEST);
    float controls[2] = {0, 0};
};

// Reads the input front to back; past its end every read is 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool more() const { return _at < _size; }
    unsigned byte() { return _at < _size ? _data[_at++] : 0; }
    unsigned word() { return byte() | byte() << 8; }

private:
    const std::uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

const unsigned char TYPES[] = {SND_SEQ_EVENT_NOTEON,     SND_SEQ_EVENT_NOTEOFF,   SND_SEQ_EVENT_NOTE,
                               SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_PGMCHANGE, SND_SEQ_EVENT_PITCHBEND};

void check(const Host& host, unsigned long frames) {
    for (unsigned long i = 0; i < frames; ++i)
        if (!std::isfinite(host.out[i])) {
            std::fprintf(stderr, "sample %lu of a %lu-frame block is %f\n", i, frames, double(host.out[i]));
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const Home home;
    static Host host;
    Bytes in(data, size);
    host.ladspa->activate(host.handle);
    std::vector<snd_seq_event_t> events;
    for (int ops = 0; in.more() && ops < 64; ++ops) {
        switch (in.byte() % 6) {
            case 0:
            case 1: {  // a block with its events, in the order given
                const unsigned kind = in.byte();
                const unsigned long frames = kind == 255 ? LONGEST : kind == 254 ? 0 : in.word() % 4097;
                events.assign(in.byte() % 17, snd_seq_event_t{});
                for (snd_seq_event_t& event : events) {
                    const unsigned type = in.byte();
                    event.type = snd_seq_event_type_t(type < 200   ? TYPES[type % 2]
                                                      : type < 240 ? TYPES[type % 6]
                                                                   : type);
                    const unsigned tick = in.word();
                    event.time.tick = tick & 0x8000 ? unsigned(frames + (tick & 0xff)) : unsigned(tick % (frames + 1));
                    event.data.note.note = in.byte() & 0x7f;
                    event.data.note.velocity = in.byte() & 0x7f;
                }
                host.dssi->run_synth(host.handle, frames, events.data(), events.size());
                check(host, frames);
                break;
            }
            case 2:
                host.ladspa->deactivate(host.handle);
                host.ladspa->activate(host.handle);
                break;
            case 3: {
                const unsigned bank = in.byte() % 3;
                host.dssi->select_program(host.handle, bank, in.byte() % 5);
                break;
            }
            case 4:  // a control port anywhere from -2 to 2
                host.controls[in.byte() % 2] = float(int(in.word()) - 32768) / 16384.0f;
                break;
            case 5: {  // run, without events
                const unsigned long frames = in.byte() * 4;
                host.ladspa->run(host.handle, frames);
                check(host, frames);
                break;
            }
        }
    }
    return 0;
}
