// SPDX-License-Identifier: GPL-2.0-or-later
// The room for a block's events does not follow the block length a host
// promises: an instance costs the same whatever maxBlockLength says.

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>

#include "lilv_host.h"

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

float swing(const std::vector<float>& x, std::size_t from) {
    const auto [low, high] = std::minmax_element(x.begin() + long(from), x.end());
    return *high - *low;
}

TEST(Lv2Room, AHugeMaxBlockLengthCostsNoMemory) {
    Lv2World world;
    Lv2Synth first(world, 44100);  // the library loads with the first instance
    ASSERT_TRUE(first);
    for (const std::int32_t maxBlock : {std::int32_t(1) << 26, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(maxBlock);
        const long before = residentBytes();
        Lv2Synth synth(world, 44100, {.maxBlock = maxBlock});
        ASSERT_TRUE(synth);
        const long grown = residentBytes() - before;
        EXPECT_LT(grown, 16l << 20) << grown << " bytes for one instance";
        EXPECT_GT(swing(synth.render(8192, {midiNoteOn(0, 69)}, {8192}), 2048), 0.4f);
    }
}

// Events that fill the room at one frame are dropped: reported once, by the
// next control call, never by a line per block from the audio thread.
TEST(Lv2Room, EventsBeyondTheRoomAtOneFrameAreReportedOnce) {
    Lv2World world;
    testing::internal::CaptureStderr();
    {
        Lv2Synth synth(world, 44100);
        ASSERT_TRUE(synth);
        std::vector<MidiAt> events{midiNoteOn(0, 69)};
        for (int i = 0; i < 5000; ++i) events.push_back(midiController(100, 1, std::uint8_t(i % 128)));
        events.push_back(midiNoteOff(200, 69));
        for (int block = 0; block < 3; ++block) {
            synth.fill(events);
            synth.run(4096);
        }
        lilv_instance_deactivate(synth.instance());
        lilv_instance_activate(synth.instance());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "WARN plugin 2712 MIDI event(s) dropped: more than 4096 came at one frame of a block.\n";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("dropped"), at + line.find("dropped")) << log;
    EXPECT_EQ(log.find("dropped", at + line.size()), std::string::npos) << log;
}

}  // namespace
