// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/minbleps.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "output/fftw.h"

TOBRELUND_LOGGER("output");

sizex getEvenFftSize(sizex minSize) {
    sizex size = 2;
    while (size < minSize) size *= 2;
    return size;
}

MinBLEPTable::MinBLEPTable(const Config& config)
    : _minBLEPCount(config.minBLEPCount), _minBLEPs("_minBLEPs", 0), _rows("_minBLEPRows", 0) {
    TOBRELUND_DEBUG("Creating %u minBLEPs.", unsigned(_minBLEPCount));
    // Filter widths are fractions of the host rate and the table's time unit is
    // the host period, so nothing below depends on the host rate.
    const int evenOrder = config.evenEmpiricalOrder();
    TOBRELUND_DEBUG("For transition %.3f using filter order: %d", config.transition, evenOrder);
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
        assert(sinc.at(uniqueLimit - 1) == 0);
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
        Buffer<std::complex<double>> fftAppliance("fftAppliance", evenFftSize);
        // Four transforms of one size: planned once.
        const FftwPlans plans(int(evenFftSize), fftAppliance.begin(0));
        accumulator.rceps(fftAppliance, config.rcepsAddBeforeLog, plans);
        accumulator.minPhaseFromRceps(fftAppliance, plans);
    }
    // Impulse response to step response.
    accumulator.integrate();
    _minBLEPs.setLimit(accumulator.limit());
    _minBLEPs.fillNarrowing(accumulator.begin(0));

    // Phase by phase: entries phase, phase + count, ... of the interleaved table.
    const sizex count = _minBLEPCount;
    const sizex tapStride = (_minBLEPs.limit() + count - 1) / count;
    if (tapStride > ROW_STRIDE - ROW_LEAD) throw std::logic_error("MinBLEP phases are longer than the paster's rows");
    _rows.setLimit(ROW_LEAD + (count + 1) * ROW_STRIDE);
    _rows.zero();
    for (sizex phase = 0; phase <= count; ++phase) {
        float* const row = _rows.begin(ROW_LEAD + phase * ROW_STRIDE);
        for (sizex k = phase, t = 0; k < _minBLEPs.limit(); k += count) row[t++] = _minBLEPs.at(k);
    }
    TOBRELUND_DEBUG("Finished creating minBLEPs.");
}

std::shared_ptr<const MinBLEPTable> MinBLEPTable::shared(const Config& config) {
    // Everything the table is built from: the filter's constants.
    using Key = std::tuple<sizex, double, double, double>;
    static std::mutex mutex;
    // Weak, so that the last holder frees its table: the map never destroys
    // one, even when the library unloads.
    static std::map<Key, std::weak_ptr<const MinBLEPTable>> tables;
    const Key key{config.minBLEPCount, config.transition, config.stopband, config.rcepsAddBeforeLog};
    const std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const MinBLEPTable>& entry = tables[key];
    std::shared_ptr<const MinBLEPTable> table = entry.lock();
    if (!table) {
        table = std::make_shared<const MinBLEPTable>(config);
        entry = table;
    }
    return table;
}

MinBLEPs::MinBLEPs(std::shared_ptr<const MinBLEPTable> table, const Config& config, int pcmRate)
    : _table(std::move(table)),
      _pcmRate(pcmRate),
      _naiveRate(int(config.naiveRate())),  // a whole number of hertz
      _ratio(double(_pcmRate) / double(_naiveRate)) {}

MinBLEPs::MinBLEPs(const Config& config, int pcmRate)
    : MinBLEPs(std::make_shared<const MinBLEPTable>(config), config, pcmRate) {}
