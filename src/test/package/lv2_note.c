// SPDX-License-Identifier: GPL-2.0-or-later
// Plays one note through an LV2 instrument as a host finds it: lilv's default
// search path (LV2_PATH as the caller left it), no bundle named. Prints the
// library's path and the peak of the output, so that a script can tell which
// copy played and whether it sounded.
// Usage: lv2_note URI
#define _POSIX_C_SOURCE 200809L
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Finds the plug-in by URI, instantiates it with a URID map as its one feature, connects a buffer
// to each port by the port's type, and runs it block by block while tracking the loudest sample.
// The table behind map() is shared by the plug-in and main, so both sides get the same number for
// a type. Ports must be connected before the instance is activated and run. The integer division
// gives 187 blocks, 47872 frames, just under a second.
enum { RATE = 48000, BLOCK = 256, BLOCKS = RATE / BLOCK, MAX_URIS = 256, ATOM_CAPACITY = 8192 };

static char* uris[MAX_URIS];
static LV2_URID uriCount;

static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
    (void)handle;
    // Numbers are the table index plus one, so the first URI gets 1 and 0 stays free to mean
    // failure. A URI seen before gets its earlier number again.
    for (LV2_URID i = 0; i < uriCount; ++i)
        if (!strcmp(uris[i], uri)) return i + 1;
    if (uriCount == MAX_URIS) return 0;
    // The table keeps its own copy, so the caller's string need not outlive the call; main frees
    // the copies at the end.
    uris[uriCount] = strdup(uri);
    return ++uriCount;
}

// A sequence holding at most one three-byte MIDI message at frame 0.
typedef struct {
    LV2_Atom_Sequence sequence;
    LV2_Atom_Event event;
    // Three bytes are used; the rest pads the event to the 8-byte boundary that sequences require.
    uint8_t message[8];
} OneMessage;

static void setMessage(OneMessage* in, LV2_URID sequenceType, LV2_URID midiType, const uint8_t* bytes) {
    in->sequence.atom.type = sequenceType;
    in->sequence.atom.size = sizeof(LV2_Atom_Sequence_Body);
    in->sequence.body.unit = 0;
    in->sequence.body.pad = 0;
    // With no message the size covers the body alone, so an event left from an earlier block is
    // not read.
    if (!bytes) return;
    in->event.time.frames = 0;
    in->event.body.type = midiType;
    in->event.body.size = 3;
    memcpy(in->message, bytes, 3);
    // The sequence's size counts the padding, the event's own size does not: 8 + 16 + 8 = 32 bytes
    // here, against 3 in the event.
    in->sequence.atom.size += sizeof(LV2_Atom_Event) + 8;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: lv2_note URI\n");
        return 2;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) {
        fprintf(stderr, "lv2_note: no plug-in %s on the search path\n", argv[1]);
        return 1;
    }
    char* library = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), NULL);
    // Printed before instantiation, so the path is known even when that fails.
    printf("library %s\n", library);

    LV2_URID_Map mapFeature = {NULL, map};
    const LV2_Feature mapping = {LV2_URID__map, &mapFeature};
    const LV2_Feature* features[] = {&mapping, NULL};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, RATE, features);
    if (!instance) {
        fprintf(stderr, "lv2_note: %s did not instantiate\n", argv[1]);
        return 1;
    }

    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    float* defaults = calloc(ports, sizeof(float));
    float* controls = calloc(ports, sizeof(float));
    lilv_plugin_get_port_ranges_float(plugin, NULL, NULL, defaults);
    static float out[BLOCK];
    static float scratch[BLOCK];
    static OneMessage midiIn;
    static _Alignas(8) uint8_t atomOut[ATOM_CAPACITY];
    const LV2_URID sequenceType = map(NULL, LV2_ATOM__Sequence);
    const LV2_URID midiType = map(NULL, LV2_MIDI__MidiEvent);
    const LV2_URID chunkType = map(NULL, LV2_ATOM__Chunk);
    int outputs = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const int isInput = lilv_port_is_a(plugin, port, input);
        void* buffer = NULL;
        if (lilv_port_is_a(plugin, port, control)) {
            // lilv gives NaN for a port without a default; such a port starts at 0.
            controls[i] = isnan(defaults[i]) ? 0.0f : defaults[i];
            buffer = &controls[i];
        } else if (lilv_port_is_a(plugin, port, audio)) {
            // The first audio output goes to the measured buffer, later ones to scratch. Inputs
            // short-circuit the test and are not counted.
            buffer = isInput || outputs++ ? scratch : out;
        } else if (lilv_port_is_a(plugin, port, atom)) {
            buffer = isInput ? (void*)&midiIn : (void*)atomOut;
        }
        lilv_instance_connect_port(instance, i, buffer);
    }
    if (outputs == 0) {
        fprintf(stderr, "lv2_note: %s has no audio output\n", argv[1]);
        return 1;
    }

    // A4 for half a second, then half a second of release.
    lilv_instance_activate(instance);
    float peak = 0.0f;
    for (int block = 0; block < BLOCKS; ++block) {
        static const uint8_t noteOn[3] = {0x90, 69, 100};
        static const uint8_t noteOff[3] = {0x80, 69, 64};
        // The note ends at block 93, frame 23808.
        setMessage(&midiIn, sequenceType, midiType, block == 0 ? noteOn : block == BLOCKS / 2 ? noteOff : NULL);
        LV2_Atom* const notify = (LV2_Atom*)atomOut;
        notify->type = chunkType;
        // The plug-in reads its room from this size and then overwrites the header with its own
        // sequence, so both fields are set again before every run.
        notify->size = ATOM_CAPACITY - sizeof(LV2_Atom);
        lilv_instance_run(instance, BLOCK);
        for (int i = 0; i < BLOCK; ++i) peak = fmaxf(peak, fabsf(out[i]));
    }
    lilv_instance_deactivate(instance);
    // Silence is no error here: the exit status is still 0, and the caller must judge the peak.
    printf("peak %g\n", peak);

    lilv_instance_free(instance);
    lilv_node_free(input);
    lilv_node_free(atom);
    lilv_node_free(control);
    lilv_node_free(audio);
    lilv_node_free(uri);
    lilv_free(library);
    free(controls);
    free(defaults);
    // The nodes belong to this world, so it goes after them and the instance.
    lilv_world_free(world);
    for (LV2_URID i = 0; i < uriCount; ++i) free(uris[i]);
    return 0;
}
