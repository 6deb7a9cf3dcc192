// SPDX-License-Identifier: GPL-2.0-or-later
// Idle means idle: a host with 8 instances and the nine examples installed,
// each instance having played one note of a Python patch and released it (its
// frames go on firing, 50 a second, for as long as the host runs), the host's
// audio thread rendering them in real time. Counted over the plug-in's own
// threads (every thread of the process but the host's two): their CPU time
// (/proc/self/task/*/schedstat) and their wake-ups (voluntary context
// switches), scaled to 30 s. The targets: under 0.05 s and under 100. The
// frame workers are counted apart: what they run is the frames themselves,
// which a host's audio thread ran before they were handed over, one wake-up
// each.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dssi_host.h"
#include "lv2_host.h"
#include "patch_home.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr unsigned long BLOCK = 256;
constexpr int INSTANCES = 8;
constexpr unsigned char A4 = 69;
constexpr auto WINDOW = 10s;  // scaled to 30 s
constexpr double SCALE = 30.0 / std::chrono::duration<double>(WINDOW).count();

struct Usage {
    double cpu = 0;  // seconds
    long wakeUps = 0;
    bool frames = false;  // a frame worker
};

struct Spent {
    Usage idle, frames;
};

// Per thread of the process but those listed: CPU time so far and voluntary switches.
std::map<long, Usage> threadsBut(const std::vector<long>& hosts) {
    std::map<long, Usage> usage;
    DIR* const tasks = opendir("/proc/self/task");
    if (!tasks) return usage;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const long tid = std::stol(task->d_name);
        if (std::find(hosts.begin(), hosts.end(), tid) != hosts.end()) continue;
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        Usage& one = usage[tid];
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        one.frames = name == "tobrelund-frame";
        long long ns = 0;
        if (std::ifstream(dir + "/schedstat") >> ns) one.cpu = double(ns) * 1e-9;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) one.wakeUps = std::stol(line.substr(24));
    }
    closedir(tasks);
    return usage;
}

// What the threads spent between two readings; a thread that came meanwhile counts from nothing.
Spent spent(const std::map<long, Usage>& before, const std::map<long, Usage>& after) {
    Spent total;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        Usage& into = now.frames ? total.frames : total.idle;
        into.cpu += now.cpu - (was == before.end() ? 0 : was->second.cpu);
        into.wakeUps += now.wakeUps - (was == before.end() ? 0 : was->second.wakeUps);
    }
    return total;
}

// The instances rendered block by block in real time on a thread of the host's, while the window lasts.
template <class Synth>
Spent idleWindow(std::vector<std::unique_ptr<Synth>>& synths) {
    std::atomic<long> audioTid{0};
    std::atomic<bool> running{true};
    std::thread audio([&] {
        audioTid = long(syscall(SYS_gettid));
        const auto period = std::chrono::nanoseconds(1000000000LL * BLOCK / RATE);
        for (auto next = std::chrono::steady_clock::now(); running; next += period) {
            for (auto& synth : synths) synth->run();
            std::this_thread::sleep_until(next + period);
        }
    });
    while (!audioTid) std::this_thread::sleep_for(1ms);
    const std::vector<long> hosts{long(syscall(SYS_gettid)), audioTid.load()};
    std::this_thread::sleep_for(1s);  // past the release's own frames
    const auto before = threadsBut(hosts);
    std::this_thread::sleep_for(WINDOW);
    const auto after = threadsBut(hosts);
    running = false;
    audio.join();
    return spent(before, after);
}

void report(benchmark::State& state, const Spent& usage) {
    state.counters["cpu_s_per_30s"] = usage.idle.cpu * SCALE;
    state.counters["wakeups_per_30s"] = double(usage.idle.wakeUps) * SCALE;
    state.counters["frames_cpu_s_per_30s"] = usage.frames.cpu * SCALE;
    state.counters["frames_wakeups_per_30s"] = double(usage.frames.wakeUps) * SCALE;
}

void BM_IdleAfterAReleasedNote_DSSI(benchmark::State& state) {
    const PatchHome home([] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : EXAMPLE_PATCHES) files.push_back(PatchHome::example(name));
        return files;
    }());
    const LoadedPlugin plugin(TOBRELUND_PLUGIN);
    if (!plugin.descriptor()) return state.SkipWithError("no DSSI descriptor");
    for (auto _ : state) {
        std::vector<std::unique_ptr<RunningSynth>> synths;
        for (int i = 0; i < INSTANCES; ++i) {
            synths.push_back(std::make_unique<RunningSynth>(*plugin.descriptor(), RATE, BLOCK));
            if (!*synths.back() || !synths.back()->selectProgram("pluck"))
                return state.SkipWithError("no instance playing pluck");
            synths.back()->noteOnAndOff(A4, BLOCK / 2);
        }
        report(state, idleWindow(synths));
    }
}
BENCHMARK(BM_IdleAfterAReleasedNote_DSSI)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleAfterAReleasedNote_LV2(benchmark::State& state) {
    const PatchHome home([] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : EXAMPLE_PATCHES) files.push_back(PatchHome::example(name));
        return files;
    }());
    const LoadedLv2 plugin(TOBRELUND_LV2_PLUGIN);
    if (!plugin.descriptor()) return state.SkipWithError("no LV2 descriptor");
    for (auto _ : state) {
        std::vector<std::unique_ptr<RunningLv2>> synths;
        for (int i = 0; i < INSTANCES; ++i) {
            synths.push_back(std::make_unique<RunningLv2>(*plugin.descriptor(), TOBRELUND_LV2_BUNDLE "/", RATE, BLOCK));
            if (!*synths.back()) return state.SkipWithError("instantiate returned null");
            synths.back()->noteOn(A4, 0);  // pluck
            synths.back()->noteOff(A4);
        }
        report(state, idleWindow(synths));
    }
}
BENCHMARK(BM_IdleAfterAReleasedNote_LV2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
