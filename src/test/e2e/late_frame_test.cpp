// SPDX-License-Identifier: GPL-2.0-or-later
// A frame that stays in one long call (into C, or asleep): the host's audio
// thread never waits for it long, the note plays on meanwhile, and the frame's
// changes arrive when it comes back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "modules_home.h"
#include "frame_budget.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned long RATE = 44100;
constexpr unsigned BLOCK = 256;
constexpr auto PERIOD = std::chrono::microseconds(1000000 * BLOCK / RATE);

// What a block may take at worst: a safety bound, not a speed target (the audio thread waits twice the budget).
constexpr auto BLOCK_BOUND = std::max<Clock::duration>(200ms, 2 * FRAME_BUDGET + 100ms);

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

double rms(const float* samples, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(n));
}

// Level 15 until the frame with the long call, which sets 12 after it; 50 frames a second.
std::string patch(const std::string& longCall) {
    return "import time\n"
           "program.index = 0\n"
           "program.rate = 50\n"
           "def on():\n"
           "    A.toneflag = 1\n"
           "    A.toneperiod = 142\n"
           "    if note.onframe == 3:\n"
           "        " +
           longCall +
           "\n"
           "    A.level = 15 if note.onframe < 3 else 12\n";
}

TEST(LateFrame, TheHostsBlocksStayShortAndTheFrameArrivesWhenItComes) {
    const struct Case {
        const char* what;
        const char* longCall;
        bool interrupted;  // over the frame's budget of processor time: the watchdog suspends the program
    } cases[] = {
        {"a long call into C", "sum(range(3 * 10**8))", true},
        {"a long sleep", "time.sleep(1.5)", false},
    };
    for (const Case& c : cases) {
        ModulesHome home;
        home.useModules();
        home.addModule("stall", patch(c.longCall));
        testing::internal::CaptureStderr();
        std::vector<double> levels;  // each block's RMS, in host time
        Clock::duration worst{};
        {
            const PluginLibrary library;  // unloading writes out the audio thread's lines
            Synth synth(library, RATE);
            synth.dssi()->select_program(synth.handle(), 0, 0);
            std::vector<snd_seq_event_t> events{noteOn(0, 69)};
            // As a host does: a block each period, until well after the frame came back or ten seconds.
            const Clock::time_point end = Clock::now() + 10s;
            size_t changedAt = 0;
            for (Clock::time_point next = Clock::now(); Clock::now() < end; next += PERIOD) {
                const Clock::time_point start = Clock::now();
                synth.run(BLOCK, events);
                worst = std::max(worst, Clock::now() - start);
                events.clear();
                levels.push_back(rms(synth.output(), BLOCK));
                if (!changedAt && levels.size() > 20 && levels.back() < 0.8 * levels[5]) changedAt = levels.size();
                if (changedAt && levels.size() > changedAt + 20) break;
                std::this_thread::sleep_until(next + PERIOD);
            }
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LT(worst, BLOCK_BOUND) << c.what;
        // Frame 3 is due in block 10; the call lasts well over a second of blocks.
        const double playing = levels.at(5);
        const auto changed =
            std::find_if(levels.begin() + 10, levels.end(), [&](double l) { return l < 0.8 * playing; });
        ASSERT_NE(changed, levels.end()) << c.what << ": the late frame never came\n" << log;
        EXPECT_GT(changed - levels.begin(), 100) << c.what << ": the note played on meanwhile";
        EXPECT_GT(*std::min_element(levels.begin() + 2, changed), 0.9 * playing) << c.what;
        // What the late frame left: silence from the suspended program, or its level 12 and the frames after it.
        const double after = *std::max_element(changed + 2, levels.end());
        if (c.interrupted) {
            EXPECT_LT(after, 0.01) << c.what;
            EXPECT_EQ(count(log, "ERROR watchdog [stall] Frame ran over 20 ms: interrupted."), 1u) << c.what << log;
        } else {
            EXPECT_GT(*std::min_element(changed + 2, levels.end()), 0.2 * playing) << c.what;
            EXPECT_LT(after, 0.6 * playing) << c.what;
            EXPECT_EQ(count(log, "ERROR"), 0u) << c.what << log;
        }
        EXPECT_EQ(count(log, "WARN program [stall] A frame has not come back after "), 1u) << c.what << log;
        if (HasFailure()) std::cerr << log;
    }
}

// Another instance's frame in a long call into C, on another host thread, holds
// the interpreter lock: this instance's frames wait for it on their worker, and
// its host's blocks do not.
TEST(LateFrame, AnotherInstancesLongCallHoldsNoHostBlock) {
    ModulesHome home;
    home.useModules();
    home.addModule("stall", patch("sum(range(3 * 10**8))"));
    home.addModule("steady",
                   "program.index = 1\nprogram.rate = 50\n"
                   "def on():\n    A.toneflag = 1\n    A.toneperiod = 142\n    A.level = 15\n");
    testing::internal::CaptureStderr();
    std::vector<double> levels;  // the steady instance's
    Clock::duration worst{};
    std::atomic<bool> cameBack{false};  // the stalling frame: its program is silent then
    {
        const PluginLibrary library;
        Synth stalling(library, RATE), steady(library, RATE);
        stalling.dssi()->select_program(stalling.handle(), 0, 0);
        steady.dssi()->select_program(steady.handle(), 0, 1);
        std::thread other([&] {
            std::vector<snd_seq_event_t> events{noteOn(0, 69)};
            // Some two seconds plainly; under AddressSanitizer on a loaded machine, several times that.
            const Clock::time_point end = Clock::now() + 40s;
            for (size_t b = 0; Clock::now() < end && !cameBack; ++b) {
                stalling.run(BLOCK, events);
                events.clear();
                if (b > 20 && rms(stalling.output(), BLOCK) < 0.01) cameBack = true;
                std::this_thread::sleep_for(PERIOD);
            }
        });
        std::vector<snd_seq_event_t> events{noteOn(0, 69)};
        for (Clock::time_point next = Clock::now(); !cameBack && levels.size() < 7000; next += PERIOD) {
            const Clock::time_point start = Clock::now();
            steady.run(BLOCK, events);
            worst = std::max(worst, Clock::now() - start);
            events.clear();
            levels.push_back(rms(steady.output(), BLOCK));
            std::this_thread::sleep_until(next + PERIOD);
        }
        other.join();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cameBack);
    EXPECT_LT(worst, BLOCK_BOUND);
    EXPECT_GT(levels.size(), 100u);  // the long call lasts some two seconds of blocks
    EXPECT_GT(*std::min_element(levels.begin() + 2, levels.end()), 0.9 * levels.at(5));
    EXPECT_EQ(count(log, "ERROR"), 1u) << log;  // the stalling frame's interruption, no more
    if (HasFailure()) std::cerr << log;
}

// A block with more events than the front end's room holds is rendered in parts, one bounded wait for them
// all: ten notes in one block, each in a part of its own, each with a first frame that sleeps 30 ms.
TEST(LateFrame, ABlockInPartsWaitsForItsFramesOnce) {
    ModulesHome home;
    home.useModules();
    home.addModule("sleepy",
                   "import time\nprogram.index = 0\nprogram.rate = 1\n"
                   "def on():\n    A.toneflag = 1\n    A.level = 15\n"
                   "    if note.onframe == 0: time.sleep(0.03)\n");
    testing::internal::CaptureStderr();
    Clock::duration took{};
    {
        const PluginLibrary library;
        Synth synth(library, RATE);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        std::vector<snd_seq_event_t> warm{noteOn(0, 40)};  // the program loaded, before the block that counts
        for (int b = 0; b < 4; ++b, warm.clear()) synth.run(BLOCK, warm);
        std::vector<snd_seq_event_t> events;
        for (unsigned part = 0; part < 10; ++part) {
            events.push_back(noteOn(10 * part, static_cast<unsigned char>(60 + part)));
            events.resize(events.size() + 4095, controlEvent(SND_SEQ_EVENT_CONTROLLER, 10 * part, 3, 0));
        }
        const Clock::time_point start = Clock::now();
        synth.run(BLOCK, events);
        took = Clock::now() - start;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(took, BLOCK_BOUND);  // a wait per part: 300 ms
    EXPECT_EQ(count(log, "dropped"), 0u) << log;
    if (HasFailure()) std::cerr << log;
}

// The host ends an instance whose frame is inside a long call into C: the
// cleanup returns within a bound, the threads it leaves running end by
// themselves once the call returns, and the unload and the process's exit that
// follow (before that, or after) neither hang nor crash. In a child, which a
// hang would hold.
TEST(LateFrame, CleanupDoesNotWaitForAFrameInALongCall) {
    constexpr auto CLEANUP_BOUND = 3s;  // a safety bound: the frame worker and the loader wait a second or so
    const struct Case {
        const char* what;
        const char* longCall;
        std::chrono::seconds afterCleanup;  // before the unload
    } cases[] = {
        {"unloaded and exiting with the call still running (for hours)", "sum(range(10**12))", 0s},
        {"unloaded once the call has returned (some 5 s)", "sum(range(7 * 10**8))", 8s},
    };
    for (const Case& c : cases) {
        ModulesHome home;
        home.useModules();
        home.addModule("stall", patch(c.longCall));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            {
                const PluginLibrary library;
                std::optional<Synth> synth;
                synth.emplace(library, RATE);
                synth->dssi()->select_program(synth->handle(), 0, 0);
                std::vector<snd_seq_event_t> events{noteOn(0, 69)};
                for (int b = 0; b < 40; ++b) {  // frame 3, the long call, is due in block 10
                    synth->run(BLOCK, events);
                    events.clear();
                }
                synth->dssi()->LADSPA_Plugin->deactivate(synth->handle());
                const Clock::time_point start = Clock::now();
                synth.reset();
                if (Clock::now() - start > CLEANUP_BOUND) code = 2;
                std::this_thread::sleep_for(c.afterCleanup);
            }
            std::exit(code);  // the library's exit-time destructors too
        }
        int status = 0;
        pid_t ended = 0;
        for (auto until = Clock::now() + c.afterCleanup + 20s; !ended && Clock::now() < until;) {
            ended = waitpid(child, &status, WNOHANG);
            std::this_thread::sleep_for(10ms);
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_EQ(ended, child) << c.what << ": the cleanup, the unload or the exit hangs";
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << c.what << " (2: the cleanup took longer than " << CLEANUP_BOUND.count() << " s)";
    }
}

}  // namespace
