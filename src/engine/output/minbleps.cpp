#include "output/minbleps.h"

#include <map>
#include <mutex>
#include <tuple>

TOBRELUND_LOGGER("output");

sizex getEvenFftSize(sizex minSize) {
    sizex size = 2;
    while (size < minSize) size *= 2;
    return size;
}

MinBLEPs::MinBLEPs(const Config& config, int pcmRate)
    : _pcmRate(pcmRate),
      _naiveRate(int(config.naiveRate())),  // a whole number of hertz
      _ratio(double(_pcmRate) / double(_naiveRate)),
      _minBLEPCount(config._minBLEPCount),
      _minBLEPs("_minBLEPs", 0) {
    TOBRELUND_DEBUG("Creating %u minBLEPs.", unsigned(_minBLEPCount));
    // Filter widths are fractions of the host rate and the table's time unit is
    // the host period, so nothing below depends on pcmRate.
    const int evenOrder = config.evenEmpiricalOrder();
    TOBRELUND_DEBUG("For transition %.3f/%d using filter order: %d", config._transition, pcmRate, evenOrder);
    // evenOrder host periods at _minBLEPCount points each, plus a middle sample.
    const sizex oddKernelSize = sizex(evenOrder) * _minBLEPCount + 1;
    const sizex evenFftSize = getEvenFftSize(oddKernelSize);
    Buffer<double> accumulator("accumulator", oddKernelSize);
    accumulator.blackman();
    {
        Buffer<double> sinc("sinc", oddKernelSize);
        const sizex uniqueLimit = (oddKernelSize + 1) / 2;
        // 2 * cutoff * t, t the time from the kernel's middle in host periods.
        for (sizex i = uniqueLimit - 1; i != SIZEX_NEG; --i) {
            sinc.put(i, (double(i) / double(oddKernelSize - 1) * 2 - 1) * double(evenOrder) * config.cutoff());
        }
        assert(!sinc.at(uniqueLimit - 1));
        sinc.mirror();
        sinc.sinc();
        accumulator.mul(sinc.begin(0));
    }
    // 2 * cutoff normalises the sinc's area, 1 / _minBLEPCount is the point
    // spacing: the kernel's sum, its gain at zero frequency, comes out at about 1.
    accumulator.mul(config.cutoff() * (1.0 / _minBLEPCount) * 2);
    // The difference is odd, so the kernel's middle lands exactly on evenFftSize / 2.
    accumulator.pad((evenFftSize - oddKernelSize + 1) / 2, (evenFftSize - oddKernelSize - 1) / 2, 0.0);
    assert(accumulator.limit() == evenFftSize);
    {
        Buffer<std::complex<double>> fftAppliance("fftAppliance", 0);
        accumulator.rceps(fftAppliance, config._rcepsAddBeforeLog);
        accumulator.minPhaseFromRceps(fftAppliance);
    }
    // Impulse response to step response.
    accumulator.integrate();
    _minBLEPs.setLimit(accumulator.limit());
    _minBLEPs.fillNarrowing(accumulator.begin(0));
    TOBRELUND_DEBUG("Finished creating minBLEPs.");
}

std::shared_ptr<const MinBLEPs> MinBLEPs::shared(const Config& config, int pcmRate) {
    // Everything the table is built from: the rates and the filter's constants.
    using Key = std::tuple<int, float, sizex, double, double, double>;
    static std::mutex mutex;
    // Weak, so that the last node at a rate frees its table: the map never
    // destroys one, even when the library unloads.
    static std::map<Key, std::weak_ptr<const MinBLEPs>> tables;
    const Key key{pcmRate, config.naiveRate(), config._minBLEPCount, config._transition, config._stopband,
                  config._rcepsAddBeforeLog};
    const std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const MinBLEPs>& entry = tables[key];
    std::shared_ptr<const MinBLEPs> table = entry.lock();
    if (!table) {
        table = std::make_shared<const MinBLEPs>(config, pcmRate);
        entry = table;
    }
    return table;
}
