// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/mixer.h"

#include <algorithm>

namespace {

// A source left behind while its flag was off catches up to the mixer before it is read.
void inTime(Osc& source, Frames::cursor at) {
    if (source.cursor() < at) source.catchUp(at);
}

}  // namespace

Mixer::Mixer(const Registers& registers, Tone& tone, Noise& noise)
    : RunNode<int>("Mixer", "Mixer runs at", "Mixer runs", registers),
      _tone(tone),
      _noise(noise),
      _toneRuns("Mixer tone runs at", "Mixer tone runs"),
      _noiseRuns("Mixer noise runs at", "Mixer noise runs") {}

int Mixer::shortestStep() const {
    const int tone = _registers.toneFlag() ? _tone.stepSizeNow() : 0;
    const int noise = _registers.noiseFlag() ? _noise.stepSizeNow() : 0;
    // A 0 stands for a source that is off, so it is ruled out before std::min, where it would win:
    // tone off and noise at 16 gives 16, not 0.
    return !tone ? noise : !noise ? tone : std::min(tone, noise);
}

void Mixer::renderSamples() {
    // _cursor still holds the block's start here, since step moves it on only after this returns.
    const Frames::cursor to = _cursor + _buf.limit();
    const bool toneFlag = _registers.toneFlag();
    const bool noiseFlag = _registers.noiseFlag();
    View<int> out = _buf;
    if (toneFlag) {
        inTime(_tone, _cursor);
        _tone.renderInto(to, out);
    }
    if (noiseFlag) {
        inTime(_noise, _cursor);
        // With the tone already in out, the noise has to go through its own buffer to be ANDed in;
        // alone, it is written straight into out and spares that copy.
        if (toneFlag) out.AND(_noise.render(to).begin(0));
        else _noise.renderInto(to, out);
    }
    if (!toneFlag && !noiseFlag) out.fill(1);
}

void Mixer::renderRunsImpl(sizex n) {
    const Frames::cursor to = _cursor + n;
    const bool toneFlag = _registers.toneFlag();
    const bool noiseFlag = _registers.noiseFlag();
    // Whatever the flags, so that the room grows with the blocks, not when a flag changes.
    _toneRuns.begin(n);
    // begin also sets the length that renderRunsInto checks against the span it is asked for.
    _noiseRuns.begin(n);
    if (toneFlag) inTime(_tone, _cursor);
    if (noiseFlag) inTime(_noise, _cursor);
    if (toneFlag && noiseFlag) {
        _tone.renderRunsInto(to, _toneRuns);
        _noise.renderRunsInto(to, _noiseRuns);
        mergeRuns(_toneRuns, _noiseRuns, _runs, [](int tone, int noise) { return tone & noise; });
        // Both branches below would otherwise write _runs again, over the merged result.
        return;
    }
    if (toneFlag) _tone.renderRunsInto(to, _runs);
    if (noiseFlag) _noise.renderRunsInto(to, _runs);
    // One run from position 0 with value 1 covers the whole block.
    if (!toneFlag && !noiseFlag) _runs.push(0, 1);
}
