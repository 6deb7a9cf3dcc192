// SPDX-License-Identifier: GPL-2.0-or-later
// The signal-processing members of View<T>: window, sinc, conversions between
// real and complex arrays, transforms and the cepstral minimum-phase fold.
// Run while an instance is built, never while audio is rendered.

#include <cmath>

#include "util/buf.h"
#include "output/fftw.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;
constexpr double FOUR_PI = 12.566370614359172;

}  // namespace

// Works in place: each element is taken as an argument x and becomes sin(pi x) / (pi x). The loop
// counts down until k steps below 0 to SIZEX_NEG, where an empty view already starts.
template <typename T>
void View<T>::sinc() requires std::same_as<T, double> {
    for (sizex k = _limit - 1; k != SIZEX_NEG; --k) {
        const double y = _data[k] * PI;
        // The limit at 0 is set by hand, as 0 / 0 would give NaN. An element of 0.5 gives 1 / (pi
        // / 2), about 0.637.
        _data[k] = y == 0 ? 1.0 : std::sin(y) / y;
    }
}

// Overwrites the view with the window, whatever it held. The length must be odd so that one
// element is the middle, where the window peaks.
template <typename T>
void View<T>::blackman() requires std::same_as<T, double> {
    const sizex N = _limit;
    assert(N & 1);
    const double alpha = .16;
    const double a0 = (1 - alpha) / 2, a1 = .5, a2 = alpha / 2;
    const double denominator = double(N - 1);
    // Only the first half and the middle are computed, so the window is exactly symmetric.
    for (sizex n = (N + 1) / 2 - 1; n != SIZEX_NEG; --n) {
        // With N = 5 the denominator is 4: n = 2 gives 0.42 + 0.5 + 0.08 = 1, n = 1 gives 0.42 -
        // 0.08 = 0.34, and n = 0 gives 0 up to rounding.
        _data[n] = (a0 - a1 * std::cos(n * TWO_PI / denominator)) + a2 * std::cos(n * FOUR_PI / denominator);
    }
    mirror();
}

template <typename T>
void View<T>::fillAbs(const std::complex<double>* values) requires std::same_as<T, double> {
    // Not std::abs: no hypot rescaling, the squares are summed as they are.
    for (sizex k = 0; k < _limit; ++k) {
        const double re = values[k].real(), im = values[k].imag();
        _data[k] = std::sqrt(re * re + im * im);
    }
}

// Drops the imaginary parts. After the inverse transforms below they are only rounding residue,
// because the spectra come from real signals and so are conjugate-symmetric.
template <typename T>
void View<T>::fillReal(const std::complex<double>* values) requires std::same_as<T, double> {
    for (sizex k = 0; k < _limit; ++k) _data[k] = values[k].real();
}

// A zero becomes minus infinity and a negative value NaN, so rceps adds its offset first.
template <typename T>
void View<T>::ln() requires std::same_as<T, double> {
    for (sizex k = 0; k < _limit; ++k) _data[k] = std::log(_data[k]);
}

template <typename T>
void View<T>::fillWidening(const double* values) requires std::same_as<T, std::complex<double>> {
    for (sizex k = 0; k < _limit; ++k) _data[k] = std::complex<double>(values[k], 0.0);
}

template <typename T>
void View<T>::fillNarrowing(const double* values) requires std::same_as<T, float> {
    for (sizex k = 0; k < _limit; ++k) _data[k] = float(values[k]);
}

// The real part of each element, a log magnitude, becomes the magnitude, and the imaginary part
// becomes the phase in radians.
template <typename T>
void View<T>::exp() requires std::same_as<T, std::complex<double>> {
    for (sizex k = 0; k < _limit; ++k) _data[k] = std::exp(_data[k]);
}

template <typename T>
void View<T>::fft() requires std::same_as<T, std::complex<double>> {
    // A fresh plan per call, for one transform.
    const FftwPlan plan(int(_limit), _data, FFTW_FORWARD);
    plan.execute();
}

// FFTW leaves both directions unscaled, so a round trip multiplies by the length, which the final
// factor undoes: four ones become 4, 0, 0, 0, then 4, 4, 4, 4, then ones again.
template <typename T>
void View<T>::ifft() requires std::same_as<T, std::complex<double>> {
    {
        const FftwPlan plan(int(_limit), _data, FFTW_BACKWARD);
        plan.execute();
    }
    mul(std::complex<double>(1.0 / double(_limit), 0.0));
}

// The plans carry their own array address and length, so they must have been made over this view's
// current storage.
template <typename T>
void View<T>::fft(const FftwPlans& plans) requires std::same_as<T, std::complex<double>> {
    assert(plans.over(_data, int(_limit)));
    plans.forward();
}

template <typename T>
void View<T>::ifft(const FftwPlans& plans) requires std::same_as<T, std::complex<double>> {
    assert(plans.over(_data, int(_limit)));
    plans.backward();
    mul(std::complex<double>(1.0 / double(_limit), 0.0));
}

// The limit is set before planning, since the plans are tied to the storage's address.
template <typename T>
void View<T>::rceps(Buffer<std::complex<double>>& fftAppliance, double addBeforeLog) requires std::same_as<T, double> {
    fftAppliance.setLimit(_limit);
    const FftwPlans plans(int(_limit), fftAppliance.begin(0));
    rceps(fftAppliance, addBeforeLog, plans);
}

// Replaces the signal with its real cepstrum, using the view itself for the magnitudes and their
// logarithms in between. Phase is lost at fillAbs. With no offset, an impulse of height e and
// length 4 has log magnitude 1 in every bin and gives 1, 0, 0, 0.
template <typename T>
void View<T>::rceps(Buffer<std::complex<double>>& fftAppliance, double addBeforeLog,
                    const FftwPlans& plans) requires std::same_as<T, double> {
    assert(fftAppliance.limit() == _limit);
    fftAppliance.fillWidening(begin(0));
    fftAppliance.fft(plans);
    fillAbs(fftAppliance.begin(0));
    add(addBeforeLog);  // keeps zeros away from the logarithm
    ln();
    fftAppliance.fillWidening(begin(0));
    fftAppliance.ifft(plans);
    fillReal(fftAppliance.begin(0));
}

template <typename T>
void View<T>::minPhaseFromRceps(Buffer<std::complex<double>>& fftAppliance) requires std::same_as<T, double> {
    assert(!(_limit & 1));
    fftAppliance.setLimit(_limit);
    const FftwPlans plans(int(_limit), fftAppliance.begin(0));
    minPhaseFromRceps(fftAppliance, plans);
}

// Expects the cepstrum that rceps leaves. It is even, so doubling one half and clearing its mirror
// keeps the log magnitude and adds the minimum phase as imaginary part. Elements 0 and midpoint
// are their own mirrors and stay as they are: with length 8, 1 to 3 double and 5 to 7 clear.
template <typename T>
void View<T>::minPhaseFromRceps(Buffer<std::complex<double>>& fftAppliance,
                                const FftwPlans& plans) requires std::same_as<T, double> {
    assert(!(_limit & 1));
    assert(fftAppliance.limit() == _limit);
    const sizex midpoint = _limit / 2;
    // Fold the anti-causal half of the cepstrum onto the causal half.
    mul(1, midpoint, 2.0);
    fill(midpoint + 1, _limit, 0.0);
    fftAppliance.fillWidening(begin(0));
    fftAppliance.fft(plans);
    fftAppliance.exp();
    fftAppliance.ifft(plans);
    fillReal(fftAppliance.begin(0));
}

// The templates are defined only in this source file, so other files can link just the instances
// listed here; a new member needs its own line.
template void View<double>::sinc();
template void View<double>::blackman();
template void View<double>::fillAbs(const std::complex<double>*);
template void View<double>::fillReal(const std::complex<double>*);
template void View<double>::ln();
template void View<std::complex<double>>::fillWidening(const double*);
template void View<float>::fillNarrowing(const double*);
template void View<std::complex<double>>::exp();
template void View<std::complex<double>>::fft();
template void View<std::complex<double>>::ifft();
template void View<std::complex<double>>::fft(const FftwPlans&);
template void View<std::complex<double>>::ifft(const FftwPlans&);
template void View<double>::rceps(Buffer<std::complex<double>>&, double);
template void View<double>::rceps(Buffer<std::complex<double>>&, double, const FftwPlans&);
template void View<double>::minPhaseFromRceps(Buffer<std::complex<double>>&);
template void View<double>::minPhaseFromRceps(Buffer<std::complex<double>>&, const FftwPlans&);
