// SPDX-License-Identifier: GPL-2.0-or-later
// An instance the host stops rendering while its frame waits for Python (an
// import held the gate) must not slow the other instances' imports down.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "modules_home.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;

// Renders one instance in blocks of 256 every 5 ms, as a host's audio thread does, while it lives.
class RealTimeHost {
public:
    explicit RealTimeHost(Synth& synth)
        : _thread([this, &synth] {
              std::vector<snd_seq_event_t> none;
              while (!_stop) {
                  synth.run(256, none);
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~RealTimeHost() {
        _stop = true;
        _thread.join();
    }
    RealTimeHost(const RealTimeHost&) = delete;
    RealTimeHost& operator=(const RealTimeHost&) = delete;

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

std::vector<double> numbers(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<double> found;
    for (double x; in >> x;) found.push_back(x);
    return found;
}

bool waitFor(const std::filesystem::path& file, size_t count, std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
        if (numbers(file).size() >= count) return true;
    return false;
}

struct Stopping {
    const char* name;
    bool deactivate;  // else the host just stops calling run_synth (bypassed, say)
};
// Test listings name a case, not its bytes.
void PrintTo(const Stopping& c, std::ostream* os) { *os << c.name; }

class StoppedInstance : public testing::TestWithParam<Stopping> {};

TEST_P(StoppedInstance, DoesNotSlowTheOthersImports) {
    ModulesHome home;
    home.useModules();
    const auto started = home.root() / "started", took = home.root() / "took";
    home.addModule("hot", "program.index = 0\ndef on():\n    A.toneflag, A.level = 1, 15\n");
    testing::internal::CaptureStderr();
    {
        const PluginLibrary library;
        Synth stopped(library, RATE), playing(library, RATE);
        ASSERT_TRUE(stopped && playing);
        for (Synth* synth : {&stopped, &playing}) {
            synth->dssi()->select_program(synth->handle(), 0, 0);
            synth->render(256, {noteOn(0, 69)});
        }
        const RealTimeHost host(playing);
        // Each instance's loader reloads it: a long C call holding Python, then a hundred lines' worth of loop.
        home.addModule("hot", "import time\nt0 = time.time()\nopen('" + started.string() +
                                  "', 'a').write('1 ')\n"
                                  "sum(range(20000000))\n"
                                  "for i in range(100):\n    x = i\n    y = x\n"
                                  "open('" +
                                  took.string() +
                                  "', 'a').write('%f ' % (time.time() - t0))\n"
                                  "program.index = 0\ndef on(): pass\n");
        ASSERT_TRUE(waitFor(started, 1, 10s));
        stopped.render(4096, {});  // a frame falls due while the C call holds Python: turned away
        if (GetParam().deactivate) stopped.dssi()->LADSPA_Plugin->deactivate(stopped.handle());
        ASSERT_TRUE(waitFor(took, 2, 60s));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Without the waiting frame each import takes well under a second here; with it, 50 ms a line.
    for (double seconds : numbers(took)) EXPECT_LT(seconds, 3.0) << log;
}

INSTANTIATE_TEST_SUITE_P(, StoppedInstance,
                         testing::Values(Stopping{"Deactivated", true}, Stopping{"NoLongerRendered", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
