#include "chip/mixer.h"

Mixer::Mixer(const State& state, Tone& tone, Noise& noise) : Node<int>("Mixer", state), _tone(tone), _noise(noise) {}

void Mixer::renderImpl() {
    const Frames::cursor to = _cursor + _buf.limit();
    const bool toneFlag = _state.toneFlag();
    const bool noiseFlag = _state.noiseFlag();
    View<int> out = _buf;
    if (toneFlag) {
        _tone.renderInto(to, out);
    } else {
        _tone.catchUp(to);
    }
    if (noiseFlag) {
        if (toneFlag)
            out.AND(_noise.render(to).begin(0));
        else
            _noise.renderInto(to, out);
    } else {
        _noise.catchUp(to);
    }
    if (!toneFlag && !noiseFlag) out.fill(1);
}
