// SPDX-License-Identifier: GPL-2.0-or-later
// A host that embeds Python itself (or another plug-in that does) and keeps
// the interpreter lock on its main thread while it loads this one: the load
// returns within a bound, says in one line that it runs without Python
// programs, and the default program plays.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>

#include "../host/wav_file.h"
#include "synth_fixture.h"

namespace {

constexpr unsigned long RATE = 44100;
constexpr double A4 = 2e6 / (16 * 284);  // the chip's nearest period to 440 Hz

TEST(ForeignPython, ItsLockHeldForGoodCostsTheLoadABoundedWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process in which Python was never initialised
    EXPECT_EXIT(
        {
            void* const python = dlopen(TOBRELUND_LIBPYTHON, RTLD_NOW | RTLD_GLOBAL);
            auto* const initialize =
                python ? reinterpret_cast<void (*)(int)>(dlsym(python, "Py_InitializeEx")) : nullptr;
            if (!initialize) std::exit(1);
            initialize(0);  // the lock stays with this thread from now on
            const auto start = std::chrono::steady_clock::now();
            {
                const PluginLibrary library;
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) std::exit(2);
                Synth synth(library, RATE);
                if (!synth) std::exit(3);
                const auto out = synth.render(RATE / 2, {noteOn(0, 69), noteOff(RATE / 4, 69)});
                if (std::abs(crossingFrequency(out, 1000, RATE / 4, int(RATE)) - A4) > 0.5) std::exit(4);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "ERROR python Python's lock is held elsewhere in this process: running without Python programs.\n");
}

}  // namespace
