// SPDX-License-Identifier: GPL-2.0-or-later
// Loading and unloading the plug-in as a host does (dlopen to dlclose), with an
// empty modules directory and with 32 modules. Targets: at most 50 ms with none,
// at most 15 ms more per module.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Home {
public:
    explicit Home(int modules) {
        std::string model = (fs::temp_directory_path() / "tobrelund-bench-XXXXXX").string();
        _root = mkdtemp(model.data());
        fs::create_directories(_root / "dssi");
        fs::create_directories(_root / "home" / ".tobrelund");
        for (int i = 0; i < modules; ++i) {
            std::ofstream(_root / "home" / ".tobrelund" / ("m" + std::to_string(i) + ".py"))
                << "from tobrelund import *\nprogram.index = " << i << "\n";
        }
        setenv("HOME", (_root / "home").c_str(), 1);
        setenv("DSSI_PATH", (_root / "dssi").c_str(), 1);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(_root, ec);
    }

private:
    fs::path _root;
};

void BM_LoadUnload(benchmark::State& state) {
    const Home home(int(state.range(0)));
    // The log lines are the library's, not the benchmark's: keep them off the terminal.
    FILE* const saved = stderr;
    FILE* const null = std::fopen("/dev/null", "w");
    stderr = null;
    for (auto _ : state) {
        void* handle = dlopen(TOBRELUND_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            stderr = saved;
            state.SkipWithError(dlerror());
            break;
        }
        benchmark::DoNotOptimize(dlsym(handle, "dssi_descriptor"));
        dlclose(handle);
    }
    stderr = saved;
    std::fclose(null);
    state.counters["modules"] = double(state.range(0));
}

BENCHMARK(BM_LoadUnload)->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
