// Writes the demo tune as a Standard MIDI File: rising arpeggios over four
// octaves, so that the spectrogram shows harmonics climbing towards the top
// of the band, where any alias would fold back as a falling line.

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <cstdio>
#include <memory>

namespace {

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

constexpr int PPQN = 96;
constexpr int SIXTEENTH = PPQN / 4;

// Bars of a I-vi-IV-V progression in A, as arpeggio roots and chord steps.
constexpr int ROOTS[] = {57, 54, 50, 52};
constexpr int MAJOR[] = {0, 4, 7, 12};
constexpr int MINOR[] = {0, 3, 7, 12};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mid\n", argv[0]);
        return 2;
    }
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_new());
    if (!smf || smf_set_ppqn(smf.get(), PPQN)) return 1;
    smf_track_t* track = smf_track_new();
    smf_add_track(smf.get(), track);  // the file owns the track from here on

    int pulse = 0;
    auto note = [&](int pitch, int length) {
        smf_track_add_event_pulses(track, smf_event_new_from_bytes(0x90, pitch, 100), pulse);
        smf_track_add_event_pulses(track, smf_event_new_from_bytes(0x80, pitch, 64), pulse + length - 2);
        pulse += length;
    };
    for (int octave = 0; octave < 4; ++octave)
        for (int bar = 0; bar < 4; ++bar)
            for (int step : (bar == 1 ? MINOR : MAJOR)) note(ROOTS[bar] - 12 + 12 * octave + step, SIXTEENTH);
    note(93, 4 * PPQN);
    if (smf_track_add_eot_pulses(track, pulse) || smf_save(smf.get(), argv[1])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
