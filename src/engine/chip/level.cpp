#include "chip/level.h"

#include "util/kernels.h"

void Level::renderImpl() {
    const sizex n = _buf.limit();
    const Frames::cursor to = _cursor + n;
    const int* const mixed = _mixer.render(to).begin(0);
    float* const out = _buf.begin(0);
    if (_levelMode) {
        // The envelope is pulled only here; otherwise the instance catches it up.
        const int* const env = _env.render(to).begin(0);
        kernels::bipolarByLevel(mixed, env, _level5ToAmp, out, n);
    } else {
        const float amp = _level5ToAmp[_state.level5()];
        kernels::bipolarFixed(mixed, amp, out, n);
    }
}
