// The audio path allocates nothing after warm-up, counted around the plug-in's calls (support/allocation_counter.h).

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "home_fixture.h"
#include "plugin_fixture.h"
#include "support/allocation_counter.h"


namespace {

[[maybe_unused]] snd_seq_event_t note(snd_seq_event_type_t type, unsigned char pitch, unsigned tick) {
    snd_seq_event_t e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.time.tick = tick;
    e.data.note.note = pitch;
    e.data.note.velocity = type == SND_SEQ_EVENT_NOTEON ? 100 : 64;
    return e;
}

#ifndef TOBRELUND_NO_INTERPOSE
// Loads the plug-in and warms an instance up: playing the same again allocates
// nothing. Without warm-up, blocks up to 2048 frames allocate nothing from the
// first block after activate.
void expectNoAllocationsAfterWarmUp(bool warmUp = true, long program = -1) {
    PluginLibrary library;
    const DSSI_Descriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    const LADSPA_Descriptor* l = d->LADSPA_Plugin;
    LADSPA_Handle h = l->instantiate(l, 44100);
    ASSERT_NE(h, nullptr);
    constexpr unsigned long LARGEST = 2048;
    std::vector<float> pcm(LARGEST);
    float alpha = 0, beta = 0;
    l->connect_port(h, 0, pcm.data());
    l->connect_port(h, 1, &alpha);
    l->connect_port(h, 2, &beta);
    l->activate(h);
    if (program >= 0) d->select_program(h, 0, (unsigned long) program);

    // Warm-up: every block size up to the largest, with notes.
    const unsigned long sizes[] = {1, 64, 256, 1000, LARGEST, 17, 512};
    auto play = [&] {
        unsigned char pitch = 48;
        for (unsigned long n : sizes) {
            snd_seq_event_t events[] = {note(SND_SEQ_EVENT_NOTEON, pitch, 0), note(SND_SEQ_EVENT_NOTEOFF, pitch, unsigned(n / 2)),
                                        note(SND_SEQ_EVENT_NOTEON, pitch + 7, unsigned(n - 1))};
            d->run_synth(h, n, events, 3);
            for (int i = 0; i < 20; ++i) d->run_synth(h, n, nullptr, 0);
            pitch = (unsigned char) (pitch + 5);
        }
    };
    if (warmUp) play();
    unsigned long count;
    {
        Armed armed;
        play();
        count = armed.count();
    }
    l->deactivate(h);
    l->cleanup(h);
    EXPECT_EQ(count, 0u);
}
#endif

TEST(AllocTest, RunSynthAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    expectNoAllocationsAfterWarmUp();
#endif
}

TEST(AllocTest, ActivateMakesTheBuffersReadyForBlocksUpTo2048) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    expectNoAllocationsAfterWarmUp(false);
#endif
}

// Python's small objects come from its own allocator, which calls malloc only for a new arena.
TEST(AllocTest, APythonPatchAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    const FixtureHome home;
    home.configure("modulesdir = os.path.join(userhome, 'mods')\n");
    home.write(home.root() / "home" / "mods" / "plain.py",
               "from tobrelund import *\n"
               "program.index = 0\n"
               "def on():\n"
               "    pass\n"
               "    A.toneflag = 1\n"
               "    A.level = 15\n");
    expectNoAllocationsAfterWarmUp(true, 0);
#endif
}

TEST(AllocTest, TheDCBlockerAllocatesNothing) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    const FixtureHome home;
    home.configure("dcblock = True\n");
    expectNoAllocationsAfterWarmUp();
#endif
}

// The counter itself: an allocation made while armed is seen.
TEST(AllocTest, CounterSeesAnAllocation) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#else
    unsigned long count;
    {
        Armed armed;
        auto* p = new std::vector<int>(10);
        delete p;
        count = armed.count();
    }
    EXPECT_EQ(count, 2u);
#endif
}

}  // namespace
