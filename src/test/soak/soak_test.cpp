// SPDX-License-Identifier: GPL-2.0-or-later
// The soak: 32 instances rendered from one thread in real time, as a host with
// 32 plug-ins does, each playing a Python patch with a note every 100 ms, while
// the patches' files are rewritten ten times a second. Reports the worst
// run_synth call, the frames fired against the frames due and resident memory
// after the first 10 s, with the allocator's account of it. TOBRELUND_SOAK_SECONDS sets the length (60 by default).
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "../e2e/modules_home.h"
#include "../e2e/synth_fixture.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr unsigned long RATE = 48000;
constexpr unsigned BLOCK = 256;
constexpr unsigned INSTANCES = 32;
constexpr unsigned PATCHES = 4;
constexpr unsigned long NOTE_EVERY = RATE / 10;
constexpr unsigned FRAMES_PER_NOTE = 5;  // frames 0 to 4 at 50 a second fall before the next note-on

// One reading of the process's memory: resident pages, and the allocator's own
// account of them (mallinfo2, summed over every arena): what is handed out, and
// what it holds free. Resident growth that neither explains is memory mapped
// outside malloc, such as Python's object arenas.
struct Memory {
    double residentKiB = 0, inUseKiB = 0, freeKiB = 0;

    static Memory now() {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        const struct mallinfo2 info = mallinfo2();
        return {double(resident * (sysconf(_SC_PAGESIZE) / 1024)), double(info.uordblks + info.hblkhd) / 1024,
                double(info.fordblks) / 1024};
    }
    Memory& operator+=(const Memory& other) {
        residentKiB += other.residentKiB, inUseKiB += other.inUseKiB, freeKiB += other.freeKiB;
        return *this;
    }
};

// The mean of five readings.
Memory meanOf(std::vector<Memory>::const_iterator from) {
    Memory sum;
    for (auto it = from; it != from + 5; ++it) sum += *it;
    return {sum.residentKiB / 5, sum.inUseKiB / 5, sum.freeKiB / 5};
}

std::ostream& operator<<(std::ostream& out, const Memory& m) {
    return out << long(m.residentKiB) << " KiB (heap in use " << long(m.inUseKiB) << " KiB, free in the heap "
               << long(m.freeKiB) << " KiB)";
}

// Each frame adds one to a counter in the tally file, shared through mmap: the
// frames run one after another on the one audio thread, and count without a
// system call that could stall it.
std::string patch(unsigned index, unsigned version, const std::string& tally) {
    return "import mmap, os, struct\nprogram.index = " + std::to_string(index) + "\n_fd = os.open('" + tally +
           "', os.O_RDWR)\nTALLY = mmap.mmap(_fd, 8)\nos.close(_fd)\n"
           "VERSION = " +
           std::to_string(version) +
           "\n"
           "def on():\n"
           "    struct.pack_into('<Q', TALLY, 0, struct.unpack_from('<Q', TALLY)[0] + 1)\n"
           "    A.toneflag, A.level = 1, 15 - note.onframe % 8\n"
           "    A.toneperiod = (note + VERSION % 3).toneperiod()\n";
}

std::uint64_t framesCounted(const std::string& tally) {
    std::uint64_t count = 0;
    std::ifstream(tally, std::ios::binary).read(reinterpret_cast<char*>(&count), sizeof count);
    return count;  // little-endian, as the patches pack it
}

// As a host's audio thread runs, when the system allows it: the loaders then never preempt it.
bool realTimePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void normalPriority() {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

TEST(Soak, ThirtyTwoInstancesInRealTimeWhileThePatchesChange) {
    const char* const seconds = std::getenv("TOBRELUND_SOAK_SECONDS");
    const unsigned long total = RATE * (seconds ? std::strtoul(seconds, nullptr, 10) : 60);
    const ModulesHome home;
    home.useModules();
    const std::string tally = (home.root() / "tally").string();
    std::ofstream(tally, std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);
    for (unsigned p = 0; p < PATCHES; ++p) home.addModule("p" + std::to_string(p), patch(p, 0, tally));
    testing::internal::CaptureStderr();
    const PluginLibrary library;
    std::vector<std::unique_ptr<Synth>> synths;
    for (unsigned i = 0; i < INSTANCES; ++i) {
        synths.push_back(std::make_unique<Synth>(library, RATE));
        ASSERT_TRUE(*synths.back());
        synths.back()->dssi()->select_program(synths.back()->handle(), 0, i % PATCHES);
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (unsigned version = 1; writing; ++version) {
            home.addModule("p" + std::to_string(version % PATCHES), patch(version % PATCHES, version, tally));
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::uint64_t before = framesCounted(tally);
    const bool realTime = realTimePriority();
    nanoseconds worstCall{0}, worstBlock{0};
    unsigned long late = 0, notes = 0, callsOver1ms = 0, calls = 0;
    // Resident memory once a second from 10 s on: the growth compares the mean of
    // the first five readings with that of the last five, as a single reading
    // falls before or after the loaders hand freed pages back.
    std::vector<Memory> resident;
    bool finite = true;
    auto deadline = steady_clock::now();
    for (unsigned long at = 0; at < total; at += BLOCK) {
        std::vector<snd_seq_event_t> events;
        // The block that holds a note-on's frame carries it, at its offset.
        const unsigned long next = (at + NOTE_EVERY - 1) / NOTE_EVERY * NOTE_EVERY;
        if (next < at + BLOCK && next + NOTE_EVERY <= total) {
            events.push_back(noteOn(unsigned(next - at), static_cast<unsigned char>(60 + (next / NOTE_EVERY) % 12)));
            ++notes;
        }
        const auto blockStart = steady_clock::now();
        for (auto& synth : synths) {
            std::vector<snd_seq_event_t> mine = events;
            const auto start = steady_clock::now();
            synth->run(BLOCK, mine);
            const nanoseconds took = steady_clock::now() - start;
            worstCall = std::max(worstCall, took);
            ++calls;
            if (took > 1ms) ++callsOver1ms;
            for (unsigned k = 0; k < BLOCK; ++k) finite = finite && std::isfinite(synth->output()[k]);
        }
        const auto done = steady_clock::now();
        worstBlock = std::max(worstBlock, nanoseconds(done - blockStart));
        deadline += nanoseconds(1000000000ull * BLOCK / RATE);
        if (done > deadline) ++late;
        std::this_thread::sleep_until(deadline);
        if (at >= 10 * RATE && (at - 10 * RATE) % RATE < BLOCK) resident.push_back(Memory::now());
    }
    normalPriority();
    writing = false;
    writer.join();
    // Every frame due before the last block: the last note's frames all fall inside the run.
    const bool measured = resident.size() >= 10;
    const Memory at10 = measured ? meanOf(resident.begin()) : Memory{};
    const Memory atEnd = measured ? meanOf(resident.end() - 5) : Memory{};
    synths.clear();
    testing::internal::GetCapturedStderr();
    const std::uint64_t counted = framesCounted(tally) - before;
    const unsigned long due = notes * FRAMES_PER_NOTE * INSTANCES;
    const double growth = measured ? 100.0 * (atEnd.residentKiB - at10.residentKiB) / at10.residentKiB : 0;
    std::cout << "soak: " << INSTANCES << " instances, " << total / RATE << " s, " << notes << " notes each, "
              << (realTime ? "rendered at real-time priority" : "rendered at normal priority") << "\n"
              << "  frames fired " << counted << " of " << due << " due\n"
              << "  worst run_synth " << duration<double, std::micro>(worstCall).count() << " us, worst block of all "
              << INSTANCES << " " << duration<double, std::micro>(worstBlock).count() << " us (period "
              << 1e6 * BLOCK / RATE << " us), late blocks " << late << "\n"
              << "  run_synth calls over 1 ms: " << callsOver1ms << " of " << calls << "\n"
              << "  resident ";
    if (measured) std::cout << at10 << " at 10-14 s,\n    " << atEnd << " in the last 5 s (" << growth << " %)\n";
    else std::cout << "not measured: the run is too short\n";
    EXPECT_TRUE(finite);
    EXPECT_EQ(counted, due);
    if (total >= 30 * RATE) {
        EXPECT_LT(growth, 5.0);
    }
}

}  // namespace
