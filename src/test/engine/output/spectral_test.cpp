// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <vector>

#include "util/buf.h"

namespace {

using Complex = std::complex<double>;
// Checks the buffer's sinc, window, Fourier, cepstrum, conversion, logarithm and exponential
// operations against results known from their formulas. The operations work in place on the
// elements below the buffer's limit, so a test loads a buffer, runs the operation and reads the
// same buffer back. For the small transforms, the guarded load stores marker values just past the
// limit, and the sentinel check reads them afterwards; this needs the limit to be the same at both
// calls. Exact comparison is kept for results that must match to the bit, and a tolerance covers
// the rest.
constexpr double PI = 3.141592653589793;
// Both parts are exact in binary and occur in no test signal, so an exact comparison detects an
// overwrite.
const Complex SENTINEL(-123.25, 456.5);

// The limit has to be set first, because fill gets a bare pointer and no count.
template <typename T>
void load(Buffer<T>& buffer, std::initializer_list<T> values) {
    buffer.setLimit(sizex(values.size()));
    buffer.fill(std::data(values));
}

// A buffer of n elements with two sentinels stored just past its limit.
void loadGuarded(Buffer<Complex>& buffer, const std::vector<Complex>& values) {
    const sizex n = sizex(values.size());
    // The limit is raised so that indices n and n + 1 can be written: for four values the
    // sentinels land at 4 and 5. Lowering it again hides them from the transform but relies on
    // setLimit leaving the stored elements alone.
    buffer.setLimit(n + 2);
    buffer.put(n, SENTINEL);
    buffer.put(n + 1, SENTINEL);
    buffer.setLimit(n);
    buffer.fill(values.data());
}

// Takes n from the current limit, so it finds the sentinels only if the operation under test left
// the limit as loadGuarded set it. The limit is put back at the end, so the caller's buffer keeps
// its length.
void expectSentinels(Buffer<Complex>& buffer) {
    const sizex n = buffer.limit();
    buffer.setLimit(n + 2);
    EXPECT_EQ(buffer.at(n), SENTINEL);
    EXPECT_EQ(buffer.at(n + 1), SENTINEL);
    buffer.setLimit(n);
}

void expectNear(View<Complex> view, const std::vector<Complex>& expected, double tolerance) {
    // A wrong length ends this helper before the loop can index past expected; the calling test
    // goes on.
    ASSERT_EQ(view.limit(), expected.size());
    for (sizex k = 0; k < view.limit(); ++k) {
        EXPECT_NEAR(view.at(k).real(), expected[k].real(), tolerance) << k;
        EXPECT_NEAR(view.at(k).imag(), expected[k].imag(), tolerance) << k;
    }
}

TEST(Spectral, Sinc) {
    Buffer<double> buffer("sinc", 0);
    load(buffer, {0.0, .5, 1.0, -1.5});
    buffer.sinc();
    // At 0 the quotient sin(pi x) / (pi x) would be 0 / 0, so its limit 1 must come out, exactly.
    EXPECT_EQ(buffer.at(0), 1.0);
    EXPECT_DOUBLE_EQ(buffer.at(1), 2 / PI);
    // PI is rounded, so its sine is about 1.22e-16 rather than 0; divided by PI that gives
    // 3.9e-17.
    EXPECT_NEAR(buffer.at(2), 3.9e-17, 1e-18);
    // At -1.5 the quotient is sin(1.5 pi) / (1.5 pi) = -1 / (1.5 pi).
    EXPECT_DOUBLE_EQ(buffer.at(3), -2 / (3 * PI));
}

TEST(Spectral, BlackmanIsExactlySymmetric) {
    Buffer<double> buffer("blackman", 5);
    buffer.blackman();
    // The window is .42 - .5 cos(a) + .08 cos(2a), with a running from 0 to 2 pi. The ends give
    // .42 - .5 + .08, which may round to just off 0; a quarter of the way gives .42 - 0 - .08 =
    // .34, and the middle .42 + .5 + .08 = 1.
    EXPECT_NEAR(buffer.at(0), 0, 1e-16);
    EXPECT_NEAR(buffer.at(1), .34, 1e-15);
    EXPECT_NEAR(buffer.at(2), 1, 1e-15);
    // Mirrored elements must agree to the last bit, which separately rounded cosines would not
    // guarantee.
    EXPECT_EQ(buffer.at(3), buffer.at(1));
    EXPECT_EQ(buffer.at(4), buffer.at(0));

    buffer.setLimit(41);
    buffer.blackman();
    // With 41 elements the middle is 20, and k pairs with 40 - k.
    for (sizex k = 0; k < 20; ++k) EXPECT_EQ(buffer.at(k), buffer.at(40 - k)) << k;
    EXPECT_LT(buffer.at(19), buffer.at(20));
}

TEST(SpectralDeathTest, BlackmanNeedsAnOddLength) {
    Buffer<double> buffer("blackman", 4);
    // The call runs in a child process, whose error output must contain the text of the failed
    // condition.
    EXPECT_DEATH(buffer.blackman(), "N & 1");
}

TEST(Spectral, TransformsOfSmallAnalyticSignals) {
    // The table fixes the conventions: forward is unscaled (four ones give 4 in bin 0), and the
    // inverse divides by the length (four ones give 1 at index 0). The delayed Dirac fixes the
    // sign of the exponent: bin k is exp(-2 pi i k / 4), hence 1, -i, -1, i.
    struct Case {
        const char* name;
        bool inverse;
        std::vector<Complex> in;
        std::vector<Complex> out;
    };
    const Complex i(0, 1);
    // Sine and cosine of 45 degrees, the step between the samples of the first harmonic of length
    // 8.
    const double h = std::sqrt(.5);
    const std::vector<Case> cases = {
        {"Dirac 4", false, {1, 0, 0, 0}, {1, 1, 1, 1}},
        {"DC 4", false, {1, 1, 1, 1}, {4, 0, 0, 0}},
        {"Nyquist 4", false, {1, -1, 1, -1}, {0, 0, 4, 0}},
        {"delayed Dirac 4", false, {0, 1, 0, 0}, {1, -i, -1, i}},
        {"Dirac 8", false, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"Nyquist 8", false, {1, -1, 1, -1, 1, -1, 1, -1}, {0, 0, 0, 0, 8, 0, 0, 0}},
        {"first harmonic 8",
         false,
         {1, h + h * i, i, -h + h * i, -1, -h - h * i, -i, h - h * i},
         {0, 8, 0, 0, 0, 0, 0, 0}},
        {"inverse flat 4", true, {1, 1, 1, 1}, {1, 0, 0, 0}},
        {"inverse DC 8", true, {8, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"inverse Nyquist 4", true, {0, 0, 4, 0}, {1, -1, 1, -1}},
    };
    for (const auto& c : cases) {
        // Failures inside the helpers carry the helper's line, so the trace has to tell which case
        // ran.
        SCOPED_TRACE(c.name);
        Buffer<Complex> buffer("fft", 0);
        loadGuarded(buffer, c.in);
        if (c.inverse) {
            buffer.ifft();
        } else {
            buffer.fft();
        }
        expectNear(buffer, c.out, 1e-14);
        expectSentinels(buffer);
    }
}

TEST(Spectral, InverseAfterForwardRestoresTheInput) {
    Buffer<Complex> buffer("roundTrip", 16);
    std::vector<Complex> in;
    // The input is complex and has no symmetry, so swapped bins or a lost conjugate cannot cancel
    // out unnoticed.
    for (int k = 0; k < 16; ++k) in.emplace_back(std::sin(k * 1.3) + k, std::cos(k * .7));
    buffer.fill(in.data());
    buffer.fft();
    buffer.ifft();
    // Looser than for the small signals: values reach about 15.6 and rounding adds up over two
    // transforms.
    expectNear(buffer, in, 1e-13);
}

TEST(Spectral, CepstrumOfAUnitImpulseIsZeroAndFoldsBack) {
    Buffer<Complex> fftAppliance("fftAppliance", 0);
    Buffer<double> buffer("impulse", 8);
    buffer.zero();
    buffer.put(0, 1);
    // An impulse has magnitude 1 in every bin, and ln 1 = 0, so the whole cepstrum is 0.
    buffer.rceps(fftAppliance, 0);
    // The work buffer came in with limit 0, so rceps itself must have sized it.
    EXPECT_EQ(fftAppliance.limit(), 8u);
    for (sizex k = 0; k < 8; ++k) EXPECT_NEAR(buffer.at(k), 0, 1e-15) << k;

    // Clears rounding residue, so the way back starts from an exact zero cepstrum: exp(0) = 1 in
    // every bin, which is an impulse at index 0.
    buffer.zero();
    buffer.minPhaseFromRceps(fftAppliance);
    for (sizex k = 0; k < 8; ++k) EXPECT_NEAR(buffer.at(k), k ? 0 : 1, 1e-15) << k;
}

// The real cepstrum keeps only magnitudes, and 1, .5 has the same magnitudes when reversed in
// time. Both cases must therefore come back as 1, .5 at the start, the arrangement with minimum
// phase.
TEST(Spectral, MinimumPhaseSequencesComeBackFromTheCepstrum) {
    // The cepstrum of 1, .5 falls off as .5^k / k, so at 64 points the tail that wraps around is
    // about .5^33 / 33 = 3.5e-12, within the tolerance of 1e-11.
    constexpr sizex n = 64;
    struct Case {
        const char* name;
        sizex one, half;  // positions of 1 and 0.5
    } const cases[] = {{"minimum phase", 0, 1}, {"time-reversed", n - 1, n - 2}};
    Buffer<Complex> fftAppliance("fftAppliance", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer<double> buffer("sequence", n);
        buffer.zero();
        buffer.put(c.one, 1);
        buffer.put(c.half, .5);
        buffer.rceps(fftAppliance, 0);
        buffer.minPhaseFromRceps(fftAppliance);
        for (sizex k = 0; k < n; ++k) EXPECT_NEAR(buffer.at(k), k == 0 ? 1 : k == 1 ? .5 : 0, 1e-11) << k;
    }
}

TEST(SpectralDeathTest, MinimumPhaseNeedsAnEvenLength) {
    Buffer<Complex> fftAppliance("fftAppliance", 0);
    Buffer<double> buffer("odd", 7);
    buffer.zero();
    // The pattern is a regular expression, so the parentheses of the condition are escaped.
    EXPECT_DEATH(buffer.minPhaseFromRceps(fftAppliance), "!\\(_limit & 1\\)");
}

TEST(Spectral, ConversionsBetweenRealAndComplex) {
    const double reals[] = {.1, -0.0, 3};
    Buffer<Complex> complexes("complexes", 3);
    complexes.fillWidening(reals);
    for (sizex k = 0; k < 3; ++k) {
        EXPECT_EQ(complexes.at(k).real(), reals[k]);
        EXPECT_EQ(complexes.at(k).imag(), 0.0);
        // An exact comparison takes -0.0 for 0.0, so the sign of the imaginary part needs its own
        // check.
        EXPECT_FALSE(std::signbit(complexes.at(k).imag()));
    }
    Buffer<float> floats("floats", 3);
    floats.fillNarrowing(reals);
    // Narrowing must round to the nearest float, which is what the literal .1f is.
    EXPECT_EQ(floats.at(0), .1f);
    EXPECT_EQ(floats.at(2), 3.0f);

    const Complex values[] = {{3, 4}, {-1, 0}, {0, -2}};
    Buffer<double> doubles("doubles", 3);
    doubles.fillAbs(values);
    EXPECT_EQ(doubles.at(0), 5.0);
    EXPECT_EQ(doubles.at(1), 1.0);
    EXPECT_EQ(doubles.at(2), 2.0);
    doubles.fillReal(values);
    EXPECT_EQ(doubles.at(0), 3.0);
    EXPECT_EQ(doubles.at(1), -1.0);
    EXPECT_EQ(doubles.at(2), 0.0);
}

TEST(Spectral, LogarithmAndExponential) {
    Buffer<double> doubles("doubles", 0);
    load(doubles, {1.0, std::exp(2.0), 0.0});
    doubles.ln();
    EXPECT_EQ(doubles.at(0), 0.0);
    EXPECT_DOUBLE_EQ(doubles.at(1), 2.0);
    // The logarithm of 0 must come out as negative infinity instead of being clamped.
    EXPECT_EQ(doubles.at(2), -INFINITY);

    Buffer<Complex> complexes("complexes", 0);
    load(complexes, {Complex(0, 0), Complex(0, PI), Complex(std::log(2.0), PI / 2)});
    complexes.exp();
    // exp(i pi) = -1 and exp(ln 2 + i pi / 2) = 2i; the rounded PI leaves about 1e-16 in the parts
    // that should be 0, hence the tolerance.
    expectNear(complexes, {1, -1, Complex(0, 2)}, 1e-15);
}

}  // namespace
