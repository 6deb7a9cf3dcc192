// SPDX-License-Identifier: GPL-2.0-or-later
// The audio path allocates nothing after warm-up, and the default program's path
// takes no lock, waits, writes or sleeps: counted around the plug-in's calls
// (support/allocation_counter.h), at block lengths and event counts past
// what activate makes ready and the event room holds.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "home_fixture.h"
#include "plugin_fixture.h"
#include "support/allocation_counter.h"

namespace {

#ifndef TOBRELUND_NO_INTERPOSE
snd_seq_event_t note(snd_seq_event_type_t type, unsigned char pitch, unsigned tick) {
    snd_seq_event_t e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.time.tick = tick;
    e.data.note.note = pitch;
    e.data.note.velocity = type == SND_SEQ_EVENT_NOTEON ? 100 : 64;
    return e;
}

// A block's worth of events spread over its frames: notes, controllers, bend and pressure.
std::vector<snd_seq_event_t> busyBlock(unsigned long frames, unsigned count) {
    std::vector<snd_seq_event_t> events(count);
    for (unsigned i = 0; i < count; ++i) {
        snd_seq_event_t& e = events[i];
        const unsigned tick = unsigned(frames * i / count);
        const unsigned char pitch = (unsigned char)(40 + i % 40);
        switch (i % 5) {
            case 0:
                e = note(SND_SEQ_EVENT_NOTEON, pitch, tick);
                break;
            case 1:
                e = note(SND_SEQ_EVENT_NOTEOFF, pitch, tick);
                break;
            case 2:
                e = note(SND_SEQ_EVENT_KEYPRESS, pitch, tick);
                break;
            default:
                std::memset(&e, 0, sizeof e);
                e.type = i % 5 == 3 ? SND_SEQ_EVENT_CONTROLLER : SND_SEQ_EVENT_PITCHBEND;
                e.time.tick = tick;
                e.data.control.param = 1;
                e.data.control.value = int(i % 128);
                break;
        }
    }
    return events;
}

// Loads the plug-in and warms an instance up with ordinary blocks: then blocks
// of any length and event count make no call a real-time thread must not make
// (support/allocation_counter.h). Without warm-up, none from the first block after activate.
void expectNothingCountedAfterWarmUp(bool warmUp = true, long program = -1, bool allowLocks = false) {
    PluginLibrary library;
    const DSSI_Descriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    const LADSPA_Descriptor* l = d->LADSPA_Plugin;
    LADSPA_Handle h = l->instantiate(l, 44100);
    ASSERT_NE(h, nullptr);
    constexpr unsigned long LARGEST = 65536;
    std::vector<float> pcm(LARGEST);
    float alpha = 0, beta = 0;
    l->connect_port(h, 0, pcm.data());
    l->connect_port(h, 1, &alpha);
    l->connect_port(h, 2, &beta);
    l->activate(h);
    if (program >= 0) d->select_program(h, 0, (unsigned long)program);

    // Every block length up to past the buffers that activate makes ready, with
    // notes; then blocks of many events, past the event room among them, and a
    // block whose events fill the room at one frame.
    const unsigned long sizes[] = {1, 64, 256, 1000, 2048, 2049, 4096, 8192, LARGEST, 17, 512};
    const struct {
        unsigned long frames;
        unsigned events;
    } BUSY[] = {{256, 10}, {2048, 1000}, {4096, 4000}, {8192, 5000}, {8192, 9000}, {LARGEST, 5000}};
    std::vector<std::vector<snd_seq_event_t>> busy;
    for (const auto& b : BUSY) busy.push_back(busyBlock(b.frames, b.events));
    std::vector<snd_seq_event_t> atOneFrame = busyBlock(1, 5000);
    // Warm-up plays the ordinary blocks alone: what comes past them must need none.
    auto play = [&](bool all) {
        unsigned char pitch = 48;
        for (unsigned long n : sizes) {
            if (!all && n > 2048) continue;
            snd_seq_event_t events[] = {note(SND_SEQ_EVENT_NOTEON, pitch, 0),
                                        note(SND_SEQ_EVENT_NOTEOFF, pitch, unsigned(n / 2)),
                                        note(SND_SEQ_EVENT_NOTEON, pitch + 7, unsigned(n - 1))};
            d->run_synth(h, n, events, 3);
            for (int i = 0; i < 20; ++i) d->run_synth(h, n, nullptr, 0);
            pitch = (unsigned char)(pitch + 5);
        }
        if (!all) return;
        for (std::size_t i = 0; i < busy.size(); ++i)
            for (int k = 0; k < 4; ++k) d->run_synth(h, BUSY[i].frames, busy[i].data(), busy[i].size());
        d->run_synth(h, 512, atOneFrame.data(), atOneFrame.size());
    };
    if (warmUp) play(false);
    CallCounts counts;
    {
        Armed armed;
        play(true);
        counts = armed.counts();
    }
    l->deactivate(h);
    l->cleanup(h);
    EXPECT_EQ(counts.allocations, 0u) << counts;
    if (allowLocks) return;
    EXPECT_EQ(counts.all(), 0u) << counts;
}
#endif

TEST(AllocTest, RunSynthAllocatesNothingAfterWarmUp) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    expectNothingCountedAfterWarmUp();
#endif
}

TEST(AllocTest, ActivateMakesTheBuffersReadyForBlocksOfAnyLength) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    expectNothingCountedAfterWarmUp(false);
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
    // The interpreter lock and the gate are locks: a patch takes them, the default program none.
    expectNothingCountedAfterWarmUp(true, 0, true);
#endif
}

TEST(AllocTest, TheDCBlockerAllocatesNothing) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns malloc in this build; the normal build runs this test";
#else
    const FixtureHome home;
    home.configure("dcblock = True\n");
    expectNothingCountedAfterWarmUp();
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

// And each of the other kinds of call, as the standard library makes them.
TEST(AllocTest, CounterSeesLocksWaitsWritesAndSleeps) {
#ifdef TOBRELUND_NO_INTERPOSE
    GTEST_SKIP() << "the sanitizer owns these calls in this build";
#else
    std::mutex mutex;
    std::shared_mutex shared;
    std::counting_semaphore<1> none(0);
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    CallCounts counts;
    {
        Armed armed;
        { const std::lock_guard<std::mutex> lock(mutex); }
        if (shared.try_lock_shared()) shared.unlock_shared();
        EXPECT_FALSE(none.try_acquire_for(std::chrono::milliseconds(1)));  // a futex wait through syscall
        EXPECT_EQ(::write(null, "x", 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        counts = armed.counts();
    }
    ::close(null);
    EXPECT_EQ(counts.allocations, 0u) << counts;
    EXPECT_EQ(counts.locks, 2u) << counts;
    EXPECT_GE(counts.futexWaits, 1u) << counts;
    EXPECT_EQ(counts.writes, 1u) << counts;
    EXPECT_EQ(counts.sleeps, 1u) << counts;
#endif
}

}  // namespace
