// The LV2 run() allocates nothing after warm-up, as the DSSI run_synth: counted
// around the plug-in's run alone (support/allocation_counter.h).

#include <vector>

#include "lilv_host.h"
#include "lv2_home.h"
#include "support/allocation_counter.h"

namespace {

// Plays every block length up to past the synthesiser's buffers (split by the
// front end), with notes, controllers, a program change and a catalogue
// notification; the second time round counts the allocations inside run().
unsigned long allocationsInRun(HostFeatures offered, long program) {
    Lv2World world;
    Lv2Synth synth(world, 44100, offered);
    EXPECT_TRUE(synth);
    if (!synth) return 0;
    if (program >= 0) synth.selectProgram(0, std::uint32_t(program));
    const unsigned sizes[] = {1, 64, 256, 1000, 2048, 4096, 17, 512};
    unsigned long count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::uint8_t pitch = 48;
        for (unsigned n : sizes) {
            synth.catalogueChanged();
            const std::vector<MidiAt> events{midiNoteOn(0, pitch), midiController(0, 1, 64), midiBend(n / 3, 100),
                                             midiNoteOff(n / 2, pitch), midiProgram(n / 2, 0),
                                             midiNoteOn(n - 1, std::uint8_t(pitch + 7))};
            for (int block = 0; block < 21; ++block) {
                synth.fill(block ? std::vector<MidiAt>{} : events);
                if (pass == 0) {
                    synth.run(n);
                    continue;
                }
                const Armed armed;
                synth.run(n);
                count += armed.count();
            }
            synth.runWork();
            pitch = std::uint8_t(pitch + 5);
        }
    }
    return count;
}

TEST(Lv2Alloc, RunAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    EXPECT_EQ(allocationsInRun({}, -1), 0u);
    EXPECT_EQ(allocationsInRun({.worker = false, .maxBlock = 0}, -1), 0u);
#endif
}

TEST(Lv2Alloc, APythonPatchAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    const Lv2Home home;
    home.useModules();
    home.addModule("plain", "program.index = 0\ndef on():\n    A.toneflag = 1\n    A.level = 15\n");
    EXPECT_EQ(allocationsInRun({}, 0), 0u);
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
