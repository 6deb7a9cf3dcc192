// A DSSI plug-in that plays back what it was sent: every note-on puts +note/128
// at its frame of "events", every note-off -note/128, a selected program puts
// 2 + bank + program/256 at the first frame of the next run; "blocks" is 1 at the
// first frame of every run. The second label's instantiate always fails.

#include <dssi.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct Probe {
    LADSPA_Data* events = nullptr;
    LADSPA_Data* blocks = nullptr;
    float pendingProgram = 0;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long) { return new (std::nothrow) Probe; }
LADSPA_Handle instantiateNull(const LADSPA_Descriptor*, unsigned long) { return nullptr; }

void connectPort(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
    (port ? static_cast<Probe*>(h)->blocks : static_cast<Probe*>(h)->events) = data;
}

void cleanup(LADSPA_Handle h) { delete static_cast<Probe*>(h); }

void selectProgram(LADSPA_Handle h, unsigned long bank, unsigned long program) {
    static_cast<Probe*>(h)->pendingProgram = 2 + float(bank) + float(program) / 256;
}

void runSynth(LADSPA_Handle h, unsigned long frames, snd_seq_event_t* events, unsigned long count) {
    auto* p = static_cast<Probe*>(h);
    std::fill(p->events, p->events + frames, 0.0f);
    std::fill(p->blocks, p->blocks + frames, 0.0f);
    if (!frames) return;
    p->blocks[0] = 1;
    p->events[0] += p->pendingProgram;
    p->pendingProgram = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const auto& e = events[i];
        if (e.time.tick >= frames) continue;
        if (e.type == SND_SEQ_EVENT_NOTEON) p->events[e.time.tick] += float(e.data.note.note) / 128;
        if (e.type == SND_SEQ_EVENT_NOTEOFF) p->events[e.time.tick] -= float(e.data.note.note) / 128;
    }
}

void run(LADSPA_Handle h, unsigned long frames) { runSynth(h, frames, nullptr, 0); }

const LADSPA_PortDescriptor PORTS[] = {LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const char* const NAMES[] = {"events", "blocks"};
const LADSPA_PortRangeHint HINTS[] = {{0, 0, 0}, {0, 0, 0}};

LADSPA_Descriptor ladspa(const char* label, unsigned long id, decltype(LADSPA_Descriptor::instantiate) make) {
    return {id, label, 0, label, "test", "none", 2, PORTS, NAMES, HINTS, nullptr, make, connectPort,
            nullptr, run, nullptr, nullptr, nullptr, cleanup};
}

LADSPA_Descriptor PROBE_LADSPA = ladspa("PROBE", 9001, instantiate);
LADSPA_Descriptor NULL_LADSPA = ladspa("NULL", 9002, instantiateNull);

DSSI_Descriptor dssi(const LADSPA_Descriptor* l) {
    return {1, l, nullptr, nullptr, selectProgram, nullptr, runSynth, nullptr, nullptr, nullptr};
}

const DSSI_Descriptor DESCRIPTORS[] = {dssi(&PROBE_LADSPA), dssi(&NULL_LADSPA)};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DSSI_Descriptor* dssi_descriptor(unsigned long index) {
    return index < 2 ? &DESCRIPTORS[index] : nullptr;
}
