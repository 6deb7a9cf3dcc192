// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A progress bar on standard error, drawn only when that is a terminal.

#include <cstdint>

class Progress {
public:
    // Long renders only: a short one would just flash a bar.
    explicit Progress(uint64_t total, bool wanted);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(uint64_t done);

private:
    uint64_t _total;
    bool _shown;
    int _drawn = -1;
};
