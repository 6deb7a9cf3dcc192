// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An FFTW 3 plan (double precision, one-dimensional, complex to complex) owned
// for one transform. FFTW's planner is not thread-safe and hosts may build
// instances on several threads, so plans are created and destroyed under one
// process-wide lock; only execute() runs outside it. Never calls fftw_cleanup:
// that would invalidate the plans of every other FFTW user in the host; the
// first plan keeps libfftw3 loaded for the process instead, so that its
// planner's memory is not orphaned when the host unloads us.

#include <complex>
#include <fftw3.h>

class FftwPlan {
public:
    // In place over n elements, FFTW_FORWARD or FFTW_BACKWARD. Plans with
    // FFTW_ESTIMATE, which leaves the data untouched while planning.
    FftwPlan(int n, std::complex<double>* data, int sign);
    ~FftwPlan();
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;

    void execute() const noexcept { fftw_execute(_plan); }

private:
    fftw_plan _plan;
};

// A forward and a backward plan over one array, for transforming it again and
// again: planned once, and the two share one set of twiddle factors, which
// FFTW computes once for as long as a plan that uses them lives (computing
// them is most of what planning costs at the minBLEP table's size).
class FftwPlans {
public:
    FftwPlans(int n, std::complex<double>* data);

    // Whether these plans transform exactly these n elements.
    bool over(const std::complex<double>* data, int n) const { return data == _data && n == _n; }
    void forward() const noexcept { _forward.execute(); }
    void backward() const noexcept { _backward.execute(); }

private:
    const std::complex<double>* const _data;
    const int _n;
    const FftwPlan _forward;
    const FftwPlan _backward;
};
