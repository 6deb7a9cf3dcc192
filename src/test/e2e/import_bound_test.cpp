// SPDX-License-Identifier: GPL-2.0-or-later
// A module whose top level makes one long call into C (which holds Python's
// lock, and which the watchdog cannot interrupt before it returns) does not
// keep the library from loading: dlopen and the first dssi_descriptor call
// (which builds the library) return after the scan's bound, the
// module is reported, the default program plays, and instantiate, cleanup,
// dlclose and the process's exit return while the call still runs. Each host
// runs in a child process with an overall limit, so that a hang fails the test.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../host/wav_file.h"
#include "modules_home.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned long RATE = 44100;
// The scan waits 7 s for an import; the good module and the rest of the load come on top.
constexpr auto LOAD_BOUND = 10s;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs body in a child process that leaves through exit() (the library's
// exit-time destructors run): its exit code, or -1 when it has not exited
// within limit, when it is killed.
int inChild(const std::function<int()>& body, Clock::duration limit) {
    const pid_t pid = fork();
    if (pid == 0) std::exit(body());
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

struct LongCall {
    const char* name;
    const char* call;    // the module's top level, before its claim
    bool waitForReturn;  // the host goes on until the call has returned, or exits while it runs
};
// Test listings name a case, not its bytes.
void PrintTo(const LongCall& c, std::ostream* os) { *os << c.name; }

class ImportBound : public testing::TestWithParam<LongCall> {};

TEST_P(ImportBound, LoadsPlaysAndUnloadsWhileTheCallRuns) {
    const LongCall& param = GetParam();
    ModulesHome home;
    home.useModules();
    home.addModule("good", "program.index = 0\ndef on(): pass\n");
    home.addModule("hang", std::string(param.call) + "\nprogram.index = 1\ndef on(): pass\n");
    const auto logPath = home.root() / "host.log";
    const int code = inChild(
        [&] {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log < 0 || dup2(log, 2) < 0) return 2;
            int failures = 0;
            const auto check = [&](bool ok, const char* what) {
                if (!ok) std::fprintf(stderr, "HOST FAILURE: %s\n", what), ++failures;
            };
            const auto timed = [](const std::function<void()>& step) {
                const auto start = Clock::now();
                step();
                return Clock::now() - start;
            };
            {
                std::unique_ptr<PluginLibrary> library;
                // The library is built at the first descriptor call.
                const DSSI_Descriptor* dssi = nullptr;
                check(timed([&] {
                          library = std::make_unique<PluginLibrary>();
                          dssi = library->descriptor();
                      }) < LOAD_BOUND,
                      "the load hangs");
                if (!dssi) return 3;
                std::unique_ptr<Synth> synth;
                check(timed([&] { synth = std::make_unique<Synth>(*library, RATE); }) < 1s, "instantiate waits");
                if (!*synth) return 4;
                const auto out = synth->render(4410, {noteOn(0, 69)});
                check(std::abs(crossingFrequency(out, 1000, 4410, int(RATE)) - 440) < 15, "no default square");
                check(timed([&] { synth.reset(); }) < 2s, "cleanup waits");
                check(timed([&] { library.reset(); }) < 1s, "dlclose waits");
            }
            if (param.waitForReturn) {
                // The call returns, the watchdog's interruption ends the import, and its
                // thread ends its sub-interpreter and lets the image go: nothing crashes.
                bool interrupted = false;
                for (auto until = Clock::now() + 30s; !interrupted && Clock::now() < until;) {
                    std::this_thread::sleep_for(50ms);
                    interrupted =
                        readFile(logPath).find("[hang] Import ran over 5 s: interrupted") != std::string::npos;
                }
                check(interrupted, "the call never returned");
                std::this_thread::sleep_for(500ms);
            }
            return failures ? 1 : 0;
        },
        60s);
    const std::string log = readFile(logPath);
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("ERROR program [hang] Import still running after 7 s (a long call into C?): the library "
                       "loads without it"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Calls, ImportBound,
                         testing::Values(
                             // About 15 s at the fastest pace this machine showed (so never under the
                             // scan's bound), so that it returns while the host still runs.
                             LongCall{
                                 "ReturnsAfterTheLoad",
                                 "import time\ndef pace():\n    start = time.perf_counter()\n    sum(range(10**7))\n"
                                 "    return 10**7 / (time.perf_counter() - start)\n"
                                 "sum(range(int(15 * max(pace(), pace(), pace()))))",
                                 true},
                             LongCall{"OutlivesTheHost", "sum(range(2 * 10**10))", false}),
                         [](const testing::TestParamInfo<LongCall>& test) { return test.param.name; });

}  // namespace
