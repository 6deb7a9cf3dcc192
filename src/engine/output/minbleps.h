// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The band-limited unit step: the running sum of a minimum-phase,
// Blackman-windowed sinc low-pass, sampled minBLEPCount() times per host
// period, all phases interleaved in one table (entry k lies k / minBLEPCount()
// host periods after the step instant), and the same phase by phase in rows
// padded to whole vectors, as the paster sums them. Filter widths are
// fractions of the host rate and the table's time unit is the host period, so
// one table serves every host rate: a library builds it once as it loads (it
// allocates and plans transforms) and every instance shares it, whatever its
// rate; immutable afterwards.

#include <memory>

#include "config/config.h"
#include "util/buf.h"

// The smallest power of two that is at least 2 and at least minSize (at most 2^31).
sizex getEvenFftSize(sizex minSize);

class MinBLEPTable {
public:
    // A row holds its phase's taps (the filter's constants give 66), then
    // zeros to its end; at least ROW_LEAD zeros come before each row (the
    // previous row's last ones, or as many before the first row), so that
    // reading a row up to that many floats early gives its phase that many
    // frames later.
    static constexpr sizex ROW_LEAD = 8;
    static constexpr sizex ROW_STRIDE = 80;

    // Throws std::logic_error when the constants give phases longer than ROW_STRIDE - ROW_LEAD.
    explicit MinBLEPTable(const Config& config);

    // A table for nodes built outside a library: built by the first caller,
    // freed with the last holder. Thread-safe; concurrent callers wait for one build.
    static std::shared_ptr<const MinBLEPTable> shared(const Config& config);

    // Sub-sample phases per host period.
    sizex minBLEPCount() const { return _minBLEPCount; }
    // Interleaved; valid while this object lives.
    View<float> table() const { return _minBLEPs.view(); }
    // Phase p's row from p * ROW_STRIDE on, for phases 0 to minBLEPCount():
    // the last is phase 0 one host period later, one tap shorter.
    const float* rows() const { return _rows.begin(ROW_LEAD); }

private:
    const sizex _minBLEPCount;
    Buffer<float> _minBLEPs;
    Buffer<float> _rows;
};

// The table at one host rate, as a PCM node pastes it.
class MinBLEPs {
public:
    MinBLEPs(std::shared_ptr<const MinBLEPTable> table, const Config& config, int pcmRate);
    // With a table of its own.
    MinBLEPs(const Config& config, int pcmRate);

    // Host frames per naive sample: pcmRate() / naiveRate().
    double ratio() const { return _ratio; }
    int pcmRate() const { return _pcmRate; }
    int naiveRate() const { return _naiveRate; }
    sizex minBLEPCount() const { return _table->minBLEPCount(); }
    // Valid while this object lives.
    View<float> table() const { return _table->table(); }
    const float* rows() const { return _table->rows(); }
    const std::shared_ptr<const MinBLEPTable>& shared() const { return _table; }

private:
    const std::shared_ptr<const MinBLEPTable> _table;
    const int _pcmRate;
    const int _naiveRate;
    const double _ratio;
};
