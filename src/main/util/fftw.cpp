#include "fftw.h"

#include <mutex>

namespace {

// Constant-initialised, so it exists before and after every static object that plans.
std::mutex PLANNER_LOCK;

}  // namespace

FftwPlan::FftwPlan(int n, std::complex<double>* data, int sign) {
    // std::complex<double> has fftw_complex's layout: real part, then imaginary part.
    fftw_complex* const in = reinterpret_cast<fftw_complex*>(data);
    const std::lock_guard<std::mutex> lock(PLANNER_LOCK);
    _plan = fftw_plan_dft_1d(n, in, in, sign, FFTW_ESTIMATE);
}

FftwPlan::~FftwPlan() {
    const std::lock_guard<std::mutex> lock(PLANNER_LOCK);
    fftw_destroy_plan(_plan);
}
