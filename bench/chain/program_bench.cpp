// SPDX-License-Identifier: GPL-2.0-or-later
// A module program on its own: one frame through fire, one (re)load of the
// module as the loader thread does it, and the memory one loaded program holds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "programs/catalogue.h"
#include "programs/frame_worker.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "py/python.h"

namespace {

// The typical patch: the tone period every frame, a Poly level, three attributes set.
const char* const TYPICAL_PATCH =
    "from tobrelund import *\n"
    "program.index = 0\n"
    "levels = Poly('15 14 13 12 11 10x10 9')\n"
    "def on():\n"
    "    A.toneflag = 1\n"
    "    A.toneperiod = note.toneperiod()\n"
    "    A.level = levels[note.onframe]\n";

class NullShape : public EnvShape {
public:
    void shapeChanged() override {}
};

// A modules directory holding the typical patch, and what a program needs to load it.
struct Setup {
    Setup() {
        std::string model = (boost::filesystem::temp_directory_path() / "tobrelund-bench-XXXXXX").string();
        dir = mkdtemp(model.data());
        config.modulesDir = dir;
        std::ofstream((dir / "typical.py").c_str()) << TYPICAL_PATCH;
    }
    ~Setup() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    static const Python& python() {
        static const Python python;
        return python;
    }
    std::unique_ptr<ModuleProgram> load() const {
        return std::make_unique<ModuleProgram>(config, module, python(), info);
    }

    boost::filesystem::path dir;
    Config config;
    const Module module{config};
    const ProgramInfoImpl info{0, dir / "typical.py", "typical"};
};

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void ProgramFrame(benchmark::State& state) {
    const Setup setup;
    const auto program = setup.load();
    if (!*program) return state.SkipWithError("the patch did not load");
    NoteContext context;
    Registers registers;
    NullShape shape;
    context.noteOn(0, 69, 100);
    int frame = 0;
    for (auto _ : state) program->fire(frame++, -1, context, registers, shape);
    benchmark::DoNotOptimize(registers.TP());
}

// The same frame as the audio thread has it run: handed to the instance's frame
// worker, waited for and taken back (with the worker asleep, or spinning, between
// frames: arg 0 or 1 blocks of a host's period between them).
void ProgramFrameHandedOff(benchmark::State& state) {
    const Setup setup;
    const auto program = setup.load();
    if (!*program) return state.SkipWithError("the patch did not load");
    FrameWorker worker(std::make_shared<FrameWorker::Mark>(nullptr));
    NoteContext context;
    Registers registers;
    NullShape shape;
    context.noteOn(0, 69, 100);
    const bool apart = state.range(0);
    for (auto _ : state) {
        if (apart) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the worker has gone to sleep
            state.ResumeTiming();
        }
        worker.newBlock();
        if (!worker.fireNext(*program, context, registers, shape)) return state.SkipWithError("a frame was late");
    }
    benchmark::DoNotOptimize(registers.TP());
}

void ProgramLoad(benchmark::State& state) {
    const Setup setup;
    setup.load();  // the first import also reads the standard modules it needs
    for (auto _ : state) {
        const auto program = setup.load();
        benchmark::DoNotOptimize(program.get());
    }
}

// Memory that loaded programs keep, per program.
void ProgramResidentMemory(benchmark::State& state) {
    const Setup setup;
    setup.load();
    for (auto _ : state) {
        const long before = residentKiB();
        std::vector<std::unique_ptr<ModuleProgram>> programs;
        for (int i = 0; i < 16; ++i) programs.push_back(setup.load());
        state.counters["KiB_per_program"] = double(residentKiB() - before) / 16;
    }
}

}  // namespace

BENCHMARK(ProgramFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProgramFrameHandedOff)->ArgName("asleep")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProgramLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(ProgramResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {
void InterpreterOnly(benchmark::State& state) {
    const Setup setup;
    for (auto _ : state) {
        const Interpreter interpreter(Setup::python(), [] {});
        benchmark::DoNotOptimize(&interpreter);
    }
}
void InterpreterWithThreading(benchmark::State& state) {
    const Setup setup;
    for (auto _ : state) {
        const Interpreter interpreter(Setup::python(), [] { PyRef(PyImport_ImportModule("threading")); });
        benchmark::DoNotOptimize(&interpreter);
    }
}
void InterpreterWithSupport(benchmark::State& state) {
    const Setup setup;
    for (auto _ : state) {
        const Interpreter interpreter(setup.module.dir(), setup.dir, Setup::python());
        interpreter.runTask([] { PyRef(PyImport_ImportModule("tobrelund")); });
        benchmark::DoNotOptimize(&interpreter);
    }
}
}  // namespace
BENCHMARK(InterpreterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(InterpreterWithThreading)->Unit(benchmark::kMillisecond);
BENCHMARK(InterpreterWithSupport)->Unit(benchmark::kMillisecond);
