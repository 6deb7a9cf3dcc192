// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/fftw.h"

#include <dlfcn.h>

#include <mutex>

#include "util/log.h"

TOBRELUND_LOGGER("output");

namespace {

// Constant-initialised, so it exists before and after every static object that plans.
std::mutex PLANNER_LOCK;

// Unloading libfftw3 together with us would orphan its planner's memory at
// every unload (only fftw_cleanup frees it, which we must not call), so like
// libpython it stays loaded for the process. The handle is never closed.
bool keepFftwLoaded() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&fftw_plan_dft_1d), &info) || !info.dli_fname ||
        !dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        TOBRELUND_WARN("Cannot keep libfftw3 loaded; each unload leaks its planner's memory.");
        return false;
    }
    return true;
}

}  // namespace

FftwPlan::FftwPlan(int n, std::complex<double>* data, int sign) {
    // std::complex<double> has fftw_complex's layout: real part, then imaginary part.
    fftw_complex* const in = reinterpret_cast<fftw_complex*>(data);
    const std::lock_guard<std::mutex> lock(PLANNER_LOCK);
    static const bool kept = keepFftwLoaded();
    (void)kept;
    _plan = fftw_plan_dft_1d(n, in, in, sign, FFTW_ESTIMATE);
}

FftwPlan::~FftwPlan() {
    const std::lock_guard<std::mutex> lock(PLANNER_LOCK);
    fftw_destroy_plan(_plan);
}

FftwPlans::FftwPlans(int n, std::complex<double>* data)
    : _data(data), _n(n), _forward(n, data, FFTW_FORWARD), _backward(n, data, FFTW_BACKWARD) {}
