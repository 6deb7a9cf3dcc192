// SPDX-License-Identifier: GPL-2.0-or-later
// The LV2 run() allocates nothing after warm-up, and takes no lock, waits,
// writes or sleeps with the default program, as the DSSI run_synth: counted
// around the plug-in's run alone (support/allocation_counter.h).

#include <vector>

#include "lilv_host.h"
#include "lv2_home.h"
#include "support/allocation_counter.h"

namespace {

#ifndef TOBRELUND_NO_INTERPOSE
// A block's worth of MIDI spread over its frames: notes, the modulation wheel and bend.
std::vector<MidiAt> busyBlock(unsigned frames, unsigned count) {
    std::vector<MidiAt> events;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned frame = unsigned(std::uint64_t(frames) * i / count);
        const std::uint8_t pitch = std::uint8_t(40 + i % 40);
        switch (i % 4) {
            case 0:
                events.push_back(midiNoteOn(frame, pitch));
                break;
            case 1:
                events.push_back(midiController(frame, 1, std::uint8_t(i % 128)));
                break;
            case 2:
                events.push_back(midiBend(frame, int(i % 8192)));
                break;
            default:
                events.push_back(midiNoteOff(frame, pitch));
                break;
        }
    }
    return events;
}

// Warms an instance up with ordinary blocks (up to 2048 frames, a few events),
// with notes, controllers, a program change and a catalogue notification; then
// counts what run() calls of what a real-time thread must not call
// (support/allocation_counter.h) in those, in blocks up to 65536 frames and
// in blocks of thousands of events, past the event room among them.
CallCounts countedInRun(HostFeatures offered, long program) {
    Lv2World world;
    Lv2Synth synth(world, 44100, offered);
    EXPECT_TRUE(synth);
    if (!synth) return {};
    if (program >= 0) synth.selectProgram(0, std::uint32_t(program));
    const unsigned sizes[] = {1, 64, 256, 1000, 2048, 2049, 4096, 8192, 65536, 17, 512};
    const struct {
        unsigned frames, events;
    } BUSY[] = {{256, 10}, {2048, 1000}, {4096, 4000}, {8192, 5000}, {65536, 5000}, {512, 5000}, {1, 5000}};
    synth.reserveOutput(65536);
    CallCounts counts;
    for (int pass = 0; pass < 2; ++pass) {
        auto run = [&](unsigned n) {
            if (pass == 0) return synth.run(n);
            const Armed armed;
            synth.run(n);
            counts += armed.counts();
        };
        std::uint8_t pitch = 48;
        for (unsigned n : sizes) {
            if (pass == 0 && n > 2048) continue;
            synth.catalogueChanged();
            const std::vector<MidiAt> events{midiNoteOn(0, pitch),  midiController(0, 1, 64),
                                             midiBend(n / 3, 100),  midiNoteOff(n / 2, pitch),
                                             midiProgram(n / 2, 0), midiNoteOn(n - 1, std::uint8_t(pitch + 7))};
            for (int block = 0; block < 21; ++block) {
                synth.fill(block ? std::vector<MidiAt>{} : events);
                run(n);
            }
            synth.runWork();
            pitch = std::uint8_t(pitch + 5);
        }
        if (pass == 0) continue;
        for (const auto& b : BUSY) {
            const std::vector<MidiAt> events = busyBlock(b.frames, b.events);
            for (int k = 0; k < 4; ++k) {
                synth.fill(events);
                run(b.frames);
            }
        }
    }
    return counts;
}
#endif

TEST(Lv2Alloc, RunAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    for (const HostFeatures offered : {HostFeatures{.maxBlock = 65536}, HostFeatures{.worker = false, .maxBlock = 0}}) {
        const CallCounts counts = countedInRun(offered, -1);
        EXPECT_EQ(counts.all(), 0u) << counts;
    }
#endif
}

TEST(Lv2Alloc, APythonPatchAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    const Lv2Home home;
    home.useModules();
    home.addModule("plain", "program.index = 0\ndef on():\n    A.toneflag = 1\n    A.level = 15\n");
    // The interpreter lock and the gate are locks: a patch takes them, the default program none.
    EXPECT_EQ(countedInRun({}, 0).allocations, 0u);
#endif
}

// The counter itself: an allocation made while armed is seen.
TEST(Lv2Alloc, CounterSeesAnAllocation) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#else
    unsigned long count;
    {
        const Armed armed;
        auto* p = new std::vector<int>(10);
        delete p;
        count = armed.count();
    }
    EXPECT_EQ(count, 2u);
#endif
}

}  // namespace
