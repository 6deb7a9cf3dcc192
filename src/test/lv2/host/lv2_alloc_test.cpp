// The LV2 run() allocates nothing after warm-up, as the DSSI run_synth: malloc
// and its kin are interposed in this executable and count only while this
// thread arms them, around the plug-in's run alone.

#include <cstdlib>
#include <new>

#include "lilv_host.h"
#include "lv2_home.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOBRELUND_NO_INTERPOSE 1
#endif

namespace {
thread_local bool ARMED = false;
thread_local unsigned long ALLOCATIONS = 0;
}  // namespace

#ifndef TOBRELUND_NO_INTERPOSE
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (ARMED) ++ALLOCATIONS;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (ARMED) ++ALLOCATIONS;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (ARMED) ++ALLOCATIONS;
    return __libc_realloc(p, n);
}
}

void* operator new(size_t n) {
    if (ARMED) ++ALLOCATIONS;
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
#endif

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
                ARMED = pass == 1, ALLOCATIONS = 0;
                synth.run(n);
                ARMED = false;
                count += ALLOCATIONS;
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
    ARMED = true, ALLOCATIONS = 0;
    auto* p = new std::vector<int>(10);
    delete p;
    ARMED = false;
    EXPECT_EQ(ALLOCATIONS, 2u);
#endif
}

}  // namespace
