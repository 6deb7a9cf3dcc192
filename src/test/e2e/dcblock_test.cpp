// SPDX-License-Identifier: GPL-2.0-or-later
// The output stage through the plug-in boundary: the DC blocker, switched on in
// libtobrelund.py, takes away the level that a released note leaves and keeps
// the square's swing; left off, the output is the chip's raw levels, bit for
// bit as before. The gain after it scales every sample.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "home_fixture.h"
#include "synth_fixture.h"

namespace {

// The default program's note held for a second from frame 100, then released,
// through a library freshly loaded with the given configuration file.
std::vector<float> heldThenReleased(const std::string& configuration, unsigned long rate) {
    const FixtureHome home;
    home.configure(configuration);
    testing::internal::CaptureStderr();
    std::vector<float> out;
    {
        const PluginLibrary library;
        Synth synth(library, rate);
        if (synth) out = synth.render(2 * rate, {noteOn(100, 69), noteOff(unsigned(rate), 69)});
    }
    testing::internal::GetCapturedStderr();
    return out;
}

float median(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct DCBlockOn : testing::TestWithParam<unsigned long> {};

TEST_P(DCBlockOn, TheReleasedLevelSettlesToZeroAndTheSquareKeepsItsSwing) {
    const unsigned long rate = GetParam();
    const auto out = heldThenReleased("dcblock = True\n", rate);
    ASSERT_EQ(out.size(), 2 * rate);
    std::vector<float> high, low;
    for (size_t i = rate / 4; i < rate - 100; ++i) (out[i] > 0 ? high : low).push_back(out[i]);
    EXPECT_NEAR(median(high), 0.25, 0.005);
    EXPECT_NEAR(median(low), -0.25, 0.005);
    // Raw, the output would stay at 0.25 from the first program frame after the release.
    for (size_t i = rate + rate / 2; i < out.size(); ++i) ASSERT_LT(std::abs(out[i]), 1e-4f) << i;
}

INSTANTIATE_TEST_SUITE_P(HostRates, DCBlockOn, testing::Values(44100ul, 48000ul));

TEST(DCBlockOff, TheRawOutputIsUnchanged) {
    // FNV-1a over the samples' bits of the note at 44100 Hz, as the plug-in
    // rendered it before the DC blocker existed. Regenerate with TOBRELUND_PRINT_GOLDEN=1
    // only after a deliberate change of the sound.
    constexpr std::uint64_t GOLDEN = 0x2aa7c69977200fc4u;
    for (const char* configuration : {"", "dcblock = False\n"}) {
        SCOPED_TRACE(configuration);
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const float sample : heldThenReleased(configuration, 44100)) {
            std::uint32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            hash = (hash ^ bits) * 0x100000001b3u;
        }
        if (std::getenv("TOBRELUND_PRINT_GOLDEN")) std::printf("0x%016llxu\n", (unsigned long long)hash);
        else EXPECT_EQ(hash, GOLDEN);
    }
}

TEST(Gain, ScalesTheOutputAfterTheDCStage) {
    const auto unity = heldThenReleased("dcblock = True\n", 44100);
    const auto half = heldThenReleased("dcblock = True\ngain = -6.020599913279624\n", 44100);
    ASSERT_EQ(unity.size(), half.size());
    for (size_t i = 0; i < unity.size(); ++i) ASSERT_NEAR(half[i], unity[i] / 2, 1e-6f) << i;
}

}  // namespace
