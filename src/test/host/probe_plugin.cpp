// SPDX-License-Identifier: GPL-2.0-or-later
// A DSSI plug-in that plays back what it was sent: every note-on puts +note/128
// at its frame of "events", every note-off -note/128, a selected program puts
// 2 + bank + program/256 at the first frame of the next run; other events put
// a whole number there (see the marks below); "blocks" is 1 + the "level"
// control input at the first frame of every run. It lists programs 0 to 255 of
// banks 0, 3 and 130, and maps controller 7 to "level". With PROBE_DELAY_MS set,
// every run takes that long. With PROBE_HANG=load, loading the library never
// returns; with PROBE_HANG=run, the tenth run never does (both say "probe:
// hanging" on standard error first, and ignore signals they catch). The second
// label's instantiate always fails.

#include <dssi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Marks of the other events, whole numbers a float holds exactly:
// BASE + 100000 * channel + payload.
constexpr float CONTROLLER_BASE = 1e6f;        // payload: 128 * controller + value
constexpr float KEY_PRESSURE_BASE = 3e6f;      // payload: 128 * note + pressure
constexpr float CHANNEL_PRESSURE_BASE = 5e6f;  // payload: pressure
constexpr float PITCH_BEND_BASE = 7e6f;        // payload: bend + 8192

constexpr unsigned long BANKS[] = {0, 3, 130};

bool hangs(const char* where) {
    const char* hang = std::getenv("PROBE_HANG");
    return hang && std::strcmp(hang, where) == 0;
}

[[noreturn]] void hang() {
    static const char said[] = "probe: hanging\n";
    if (write(STDERR_FILENO, said, sizeof said - 1) < 0) {
    }
    for (;;) pause();
}

__attribute__((constructor)) void atLoad() {
    if (hangs("load")) hang();
}

struct Probe {
    LADSPA_Data* events = nullptr;
    LADSPA_Data* blocks = nullptr;
    LADSPA_Data* level = nullptr;
    float pendingProgram = 0;
    useconds_t delay = 0;
    bool hangs = false;
    unsigned long runs = 0;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long) {
    auto* p = new (std::nothrow) Probe;
    if (p && std::getenv("PROBE_DELAY_MS")) p->delay = useconds_t(std::atoi(std::getenv("PROBE_DELAY_MS")) * 1000);
    if (p) p->hangs = hangs("run");
    return p;
}
LADSPA_Handle instantiateNull(const LADSPA_Descriptor*, unsigned long) { return nullptr; }

void connectPort(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
    auto* p = static_cast<Probe*>(h);
    (port == 0 ? p->events : port == 1 ? p->blocks : p->level) = data;
}

void cleanup(LADSPA_Handle h) { delete static_cast<Probe*>(h); }

const DSSI_Program_Descriptor* getProgram(LADSPA_Handle, unsigned long index) {
    static DSSI_Program_Descriptor program;
    if (index >= 256 * (sizeof BANKS / sizeof BANKS[0])) return nullptr;
    program = {BANKS[index / 256], index % 256, "probe"};
    return &program;
}

void selectProgram(LADSPA_Handle h, unsigned long bank, unsigned long program) {
    static_cast<Probe*>(h)->pendingProgram = 2 + float(bank) + float(program) / 256;
}

int controllerForPort(LADSPA_Handle, unsigned long port) { return port == 2 ? DSSI_CC(7) : DSSI_NONE; }

void runSynth(LADSPA_Handle h, unsigned long frames, snd_seq_event_t* events, unsigned long count) {
    auto* p = static_cast<Probe*>(h);
    if (p->delay) usleep(p->delay);
    if (p->hangs && ++p->runs == 10) hang();
    std::fill(p->events, p->events + frames, 0.0f);
    std::fill(p->blocks, p->blocks + frames, 0.0f);
    if (!frames) return;
    p->blocks[0] = 1 + *p->level;
    p->events[0] += p->pendingProgram;
    p->pendingProgram = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const auto& e = events[i];
        if (e.time.tick >= frames) continue;
        float& mark = p->events[e.time.tick];
        const float channel = 100000.0f * float(e.data.note.channel);
        switch (e.type) {
            case SND_SEQ_EVENT_NOTEON:
                mark += float(e.data.note.note) / 128;
                break;
            case SND_SEQ_EVENT_NOTEOFF:
                mark -= float(e.data.note.note) / 128;
                break;
            case SND_SEQ_EVENT_KEYPRESS:
                mark += KEY_PRESSURE_BASE + channel + float(128 * e.data.note.note + e.data.note.velocity);
                break;
            case SND_SEQ_EVENT_CONTROLLER:
                mark += CONTROLLER_BASE + channel + float(128 * e.data.control.param + unsigned(e.data.control.value));
                break;
            case SND_SEQ_EVENT_CHANPRESS:
                mark += CHANNEL_PRESSURE_BASE + channel + float(e.data.control.value);
                break;
            case SND_SEQ_EVENT_PITCHBEND:
                mark += PITCH_BEND_BASE + channel + float(e.data.control.value + 8192);
                break;
        }
    }
}

void run(LADSPA_Handle h, unsigned long frames) { runSynth(h, frames, nullptr, 0); }

const LADSPA_PortDescriptor PORTS[] = {LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                       LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL};
const char* const NAMES[] = {"events", "blocks", "level"};
const LADSPA_PortRangeHint HINTS[] = {
    {0, 0, 0}, {0, 0, 0}, {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_0, 0, 10}};

LADSPA_Descriptor ladspa(const char* label, unsigned long id, decltype(LADSPA_Descriptor::instantiate) make) {
    return {id,      label, 0,           label,   "test", "none",  3,       PORTS,   NAMES,  HINTS,
            nullptr, make,  connectPort, nullptr, run,    nullptr, nullptr, nullptr, cleanup};
}

LADSPA_Descriptor PROBE_LADSPA = ladspa("PROBE", 9001, instantiate);
LADSPA_Descriptor NULL_LADSPA = ladspa("NULL", 9002, instantiateNull);

DSSI_Descriptor dssi(const LADSPA_Descriptor* l) {
    return {1, l, nullptr, getProgram, selectProgram, controllerForPort, runSynth, nullptr, nullptr, nullptr};
}

const DSSI_Descriptor DESCRIPTORS[] = {dssi(&PROBE_LADSPA), dssi(&NULL_LADSPA)};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DSSI_Descriptor* dssi_descriptor(unsigned long index) {
    return index < 2 ? &DESCRIPTORS[index] : nullptr;
}
