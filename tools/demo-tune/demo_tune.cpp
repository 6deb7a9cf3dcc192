// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the demo tune as a Standard MIDI File: one channel, its parts played
// by the example patches through program changes, so that the spectrogram
// shows each patch's own timbre: an arpeggio, a plucked lead, drums between
// the notes of a saw bass, a buzzer, a velocity run and a vibrato held note.
// Given a number of channels, it plays the tune on that many at once, in
// unison, a track each: the loudest mix of so many voices, to check headroom.

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

constexpr int PPQN = 96;  // at the default 120 beats a minute, 192 pulses a second
constexpr int SIXTEENTH = PPQN / 4;
constexpr int EIGHTH = PPQN / 2;

// The example patches' program numbers.
enum Patch {
    PLUCK = 0,
    VIBRATO = 1,
    VELOCITY = 2,
    ARP = 12,
    SAWBASS = 24,
    BUZZER = 25,
    KICK = 42,
    SNARE = 43,
    HIHAT = 44
};

class Tune {
public:
    Tune(smf_track_t* track, int pulse, int channel) : _track(track), _pulse(pulse), _channel(channel) {}
    // The note, under patch, with a program change first whenever the patch changes.
    void note(Patch patch, int pitch, int length, int velocity = 100) {
        if (patch != _patch) add(0xc0, patch, -1);
        _patch = patch;
        add(0x90, pitch, velocity);
        _pulse += length;
        add(0x80, pitch, 64, -2);
    }
    void rest(int length) { _pulse += length; }
    int pulse() const { return _pulse; }

private:
    void add(int status, int a, int b, int offset = 0) {
        smf_track_add_event_pulses(_track, smf_event_new_from_bytes(status | _channel, a, b), _pulse + offset);
    }

    smf_track_t* const _track;
    int _pulse;
    const int _channel;
    int _patch = -1;
};

void play(Tune& t) {
    for (int root : {69, 74, 76, 69}) t.note(ARP, root, PPQN * 2);  // A, D, E, A: the patch makes the chord
    for (int pitch : {76, 74, 73, 69, 71, 73, 76, 78, 81, 78, 76, 73, 74, 73, 71, 69}) t.note(PLUCK, pitch, EIGHTH);
    // Drums in the gaps of the bass line, one voice doing both.
    for (int bar = 0; bar < 2; ++bar) {
        const int bass[] = {45, 45, 52, bar ? 43 : 50};
        for (int beat = 0; beat < 4; ++beat) {
            t.note(beat % 2 ? SNARE : KICK, beat % 2 ? 38 : 36, SIXTEENTH);
            t.note(SAWBASS, bass[beat], SIXTEENTH);
            t.note(HIHAT, 42, SIXTEENTH);
            t.note(SAWBASS, bass[beat] + 12, SIXTEENTH);
        }
    }
    for (int pitch : {45, 50, 52, 45}) t.note(BUZZER, pitch, PPQN * 2);
    for (int i = 0; i < 16; ++i) t.note(VELOCITY, 57 + i * 24 / 15, SIXTEENTH, 8 + i * 119 / 15);  // a crescendo run
    t.note(VIBRATO, 81, PPQN * 6);
}

}  // namespace

int main(int argc, char** argv) {
    const int channels = argc == 3 ? std::atoi(argv[2]) : 1;
    if ((argc != 2 && argc != 3) || channels < 1 || channels > 16) {
        std::fprintf(stderr, "usage: %s OUT.mid [CHANNELS]\n", argv[0]);
        return 2;
    }
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_new());
    if (!smf || smf_set_ppqn(smf.get(), PPQN)) return 1;
    for (int channel = 0; channel < channels; ++channel) {
        smf_track_t* track = smf_track_new();
        smf_add_track(smf.get(), track);  // the file owns the track from here on
        Tune tune(track, 0, channel);
        play(tune);
        if (smf_track_add_eot_pulses(track, tune.pulse())) return 1;
    }
    if (smf_save(smf.get(), argv[1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
