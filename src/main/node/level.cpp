#include "node/level.h"

void Level::renderImpl() {
    const sizex n = _buf.limit();
    const DSSI::cursor to = _cursor + n;
    const int* const mixed = _mixer.render(to).begin(0);
    float* const out = _buf.begin(0);
    if (_levelMode) {
        // The envelope is pulled only here; otherwise the instance catches it up.
        const int* const env = _env.render(to).begin(0);
        for (sizex i = 0; i < n; ++i) out[i] = float(2 * mixed[i] - 1) * _level5ToAmp[env[i]];
    } else {
        const float amp = _level5ToAmp[_state.level5()];
        for (sizex i = 0; i < n; ++i) out[i] = float(2 * mixed[i] - 1) * amp;
    }
}
