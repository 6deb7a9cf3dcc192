// SPDX-License-Identifier: GPL-2.0-or-later
#include "chip/level.h"

#include <cstring>

#include "util/kernels.h"

bool Level::runsPay() const {
    const int mixed = _mixer.shortestStep();
    if (mixed && mixed < RUNS_SHORTEST_STEP) return false;
    return !_levelMode || _env.stepSizeNow() >= RUNS_SHORTEST_STEP;
}

void Level::renderSamples() {
    const sizex n = _buf.limit();
    const Frames::cursor to = _cursor + n;
    const int* const mixed = _mixer.render(to).begin(0);
    float* const out = _buf.begin(0);
    if (_levelMode) {
        // The envelope is pulled only here; otherwise the instance catches it up, before the registers change.
        if (_env.cursor() < _cursor) _env.catchUp(_cursor);
        const int* const env = _env.render(to).begin(0);
        kernels::bipolarByLevel(mixed, env, _level5ToAmp, out, n);
    } else {
        const float amp = _level5ToAmp[_registers.level5()];
        kernels::bipolarFixed(mixed, amp, out, n);
    }
}

// The runs of the mixer's sign on the envelope's amplitude: the mixer's runs
// with the envelope runs that start within each, in order, each position once
// (the runs mergeRuns gives, without its test of both inputs per run).
void Level::signEnvelope(const Runs<int>& mixed, const float* ampOf) {
    const sizex n = _runs.length();
    const int* const bitAt = mixed.ats();
    const int* const bits = mixed.values();
    const int* const envAt = _envRuns.ats();
    const int* const level5 = _envRuns.values();
    const sizex bitCount = mixed.count(), envCount = _envRuns.count();
    int* const at = _runs.ats();
    float* const out = _runs.values();
    sizex count = 0;
    sizex k = 0;  // the envelope run that holds the mixer run's start
    for (sizex i = 0; i < bitCount; ++i) {
        const auto start = bitAt[i];
        const auto end = int(i + 1 < bitCount ? sizex(bitAt[i + 1]) : n);
        const float sign = float(2 * bits[i] - 1);
        while (k + 1 < envCount && envAt[k + 1] <= start) ++k;
        at[count] = start;
        out[count++] = sign * ampOf[level5[k]];
        sizex e = k + 1;
        for (; e < envCount && envAt[e] < end; ++e) {
            at[count] = envAt[e];
            out[count++] = sign * ampOf[level5[e]];
        }
        k = e - 1;
    }
    _runs.setCount(count);
}

void Level::renderRunsImpl(sizex n) {
    const Frames::cursor to = _cursor + n;
    const Runs<int>& mixed = _mixer.renderRuns(to);
    _envRuns.begin(n);  // whatever the mode, so that the room grows with the blocks
    // The same products as the sample kernels, so that every level is the same float.
    if (_levelMode) {
        if (_env.cursor() < _cursor) _env.catchUp(_cursor);
        _env.renderRunsInto(to, _envRuns);
        const float* const ampOf = _level5ToAmp;
        if (mixed.count() == 1) {
            // The mixer holds one value (no tone, or a tone longer than the
            // block): the envelope's runs, each mapped, with no merging.
            const float sign = float(2 * mixed.values()[0] - 1);
            const int* const level5 = _envRuns.values();
            float* const out = _runs.values();
            const sizex count = _envRuns.count();
            std::memcpy(_runs.ats(), _envRuns.ats(), count * sizeof(int));
            for (sizex k = 0; k < count; ++k) out[k] = sign * ampOf[level5[k]];
            _runs.setCount(count);
            return;
        }
        signEnvelope(mixed, ampOf);
        return;
    }
    const float amp = _level5ToAmp[_registers.level5()];
    const int* const bits = mixed.values();
    float* const out = _runs.values();
    const sizex count = mixed.count();
    std::memcpy(_runs.ats(), mixed.ats(), count * sizeof(int));
    for (sizex k = 0; k < count; ++k) out[k] = float(2 * bits[k] - 1) * amp;
    _runs.setCount(count);
}
