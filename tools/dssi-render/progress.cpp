// SPDX-License-Identifier: GPL-2.0-or-later
#include "progress.h"

#include "log_filter.h"

Progress::Progress(uint64_t total, bool wanted) : _total(total), _shown(wanted && progressBarPossible()) {}

Progress::~Progress() {
    if (!_shown || _drawn < 0) return;
    // Whatever came of the render, the bar ends its line.
    endProgress();
}

void Progress::update(uint64_t done) {
    if (!_shown) return;
    const int percent = _total ? int(done * 100 / _total) : 100;
    if (percent == _drawn) return;
    sendProgress(percent);
    _drawn = percent;
}
