/*
 * Combines tone and noise by the state's two flags: both ANDed, one alone, or constant 1 with
 * neither. A source that is off still catches up to the block's end.
 */
#include "node/mixer.h"

Mixer::Mixer(const State& state, Tone& tone, Noise& noise) : Node<int>("Mixer", state), _tone(tone), _noise(noise) {}

void Mixer::renderImpl() {
    // step advances _cursor only after renderImpl returns, so here it is still the block's start.
    const DSSI::cursor to = _cursor + _buf.limit();
    const bool toneFlag = _state.toneFlag();
    const bool noiseFlag = _state.noiseFlag();
    View<int> out = _buf;
    if (toneFlag) {
        out.fill(_tone.render(to).begin(0));
    } else {
        _tone.catchUp(to);
    }
    if (noiseFlag) {
        const View<int> noise = _noise.render(to);
        if (toneFlag)
            out.AND(noise.begin(0));
        else
            out.fill(noise.begin(0));
    } else {
        _noise.catchUp(to);
    }
    if (!toneFlag && !noiseFlag) out.fill(1);
}
