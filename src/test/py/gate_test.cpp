// The heavy-work gate: frames never wait for it, and heavy work that turned a
// frame away lets frames in before the next heavy work starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "py/gate.h"

namespace {

using namespace std::chrono_literals;

TEST(Gate, HeavyWorkThatTurnedAFrameAwayLetsFramesInFirst) {
    {
        std::thread first([] {
            const HeavyPythonWork heavy;
            std::this_thread::sleep_for(40ms);
        });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(LightPythonWork());  // turned away, without waiting
        first.join();
    }
    std::atomic<bool> started{false};
    std::thread second([&] {
        const HeavyPythonWork heavy;
        started = true;
    });
    // As long as the first took, and until a frame got in: here, at least 40 ms.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(started);
    EXPECT_TRUE(LightPythonWork());
    second.join();
    EXPECT_TRUE(started);
    // Heavy work that turned nothing away is followed at once (yielding would take 50 ms each, as no frame comes).
    const auto before = std::chrono::steady_clock::now();
    { const HeavyPythonWork again; }
    { const HeavyPythonWork andAgain; }
    { const HeavyPythonWork andOnceMore; }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
}

}  // namespace
