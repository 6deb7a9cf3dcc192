#pragma once
// The band-limited unit step: the running sum of a minimum-phase,
// Blackman-windowed sinc low-pass, sampled minBLEPCount() times per host
// period, all phases interleaved in one table (entry k lies k / minBLEPCount()
// host periods after the step instant). Built once per host rate for the whole
// library, on the first thread that asks for it (it allocates and plans
// transforms), and shared by every instance at that rate while any of them
// lives; immutable afterwards.

#include <memory>

#include "config/config.h"
#include "util/buf.h"

// The smallest power of two that is at least 2 and at least minSize (at most 2^31).
sizex getEvenFftSize(sizex minSize);

class MinBLEPs {
public:
    MinBLEPs(const Config& config, int pcmRate);

    // The library's table for pcmRate, built by the first caller, freed with
    // the last holder. Thread-safe; callers at one rate wait for one build.
    static std::shared_ptr<const MinBLEPs> shared(const Config& config, int pcmRate);

    // Host frames per naive sample: pcmRate() / naiveRate().
    double ratio() const { return _ratio; }
    int pcmRate() const { return _pcmRate; }
    int naiveRate() const { return _naiveRate; }
    // Sub-sample phases per host period.
    sizex minBLEPCount() const { return _minBLEPCount; }
    // Valid while this object lives.
    View<float> table() const { return _minBLEPs.view(); }

private:
    const int _pcmRate;
    const int _naiveRate;
    const double _ratio;
    const sizex _minBLEPCount;
    Buffer<float> _minBLEPs;
};
