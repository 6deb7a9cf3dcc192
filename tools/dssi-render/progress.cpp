#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int WIDTH = 40;
}

Progress::Progress(uint64_t total, bool wanted) : _total(total), _shown(wanted && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    if (!_shown || _drawn < 0) return;
    draw(_total);
    std::fputc('\n', stderr);
}

void Progress::update(uint64_t done) {
    if (!_shown) return;
    const int percent = _total ? int(done * 100 / _total) : 100;
    if (percent != _drawn) draw(done);
}

void Progress::draw(uint64_t done) {
    const int percent = _total ? int(done * 100 / _total) : 100;
    const int filled = percent * WIDTH / 100;
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[WIDTH] = 0;
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
    std::fflush(stderr);
    _drawn = percent;
}
