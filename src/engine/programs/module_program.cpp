// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module_program.h"

#include <cassert>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "py/gate.h"
#include "py/yielding.h"
#include "util/span_clock.h"

TOBRELUND_LOGGER("program");

namespace {

constexpr const char* FAILED = "Failed to reload module, program will not change.";

}  // namespace

ModuleProgram::ModuleProgram(const Config& config, const Module& module, const Python& python, const ProgramInfo& info,
                             const std::atomic<bool>* carryOn, bool reload)
    : Interpreter(module.dir(), config.modulesDir, python, info.name()),
      Program(config),
      _info(info),
      _frames(*this, *this, _names, info.name()) {
    // Before any frame of ours: frames time themselves with it.
    SpanClock::calibrate();
    const char* const moduleName = info.name();
    TOBRELUND_INFO("%s module: %s", reload ? "Reloading" : "Loading", moduleName);
    const HeavyPythonWork heavy;
    runTask([&] {
        module.code().install({module.dir(), config.modulesDir});
        load(moduleName, {config.modulesDir.string(), module.dir().string()}, carryOn);
    });
}

ModuleProgram::~ModuleProgram() {
    // Gated like the ending that follows: a frame must never wait for this thread's hold on the lock.
    const HeavyPythonWork heavy;
    const Entered entered(*this);
    _frames.release();
    _names.release();
}

const char* ModuleProgram::moduleName() const { return _info.name(); }

void ModuleProgram::load(const char* moduleName, const std::vector<std::string>& sourceDirs,
                         const std::atomic<bool>* carryOn) {
    if (!_names.make(moduleName)) {
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        PyRef::printError();
        return;
    }
    _frames.installOutput();
    importSupportModule();
    // No time limit, but the instance's cleanup must not wait for a module that
    // never ends, nor for the attributes of what it left in sys.modules.
    const Guarded guarded(*this, Watchdog::NO_DEADLINE, STILL_RUNNING_AT_CLEANUP);
    PyRef imported = nullptr;
    {
        const YieldingToFrames yielding(moduleName, carryOn, guarded);
        imported = PyImport_Import(_names.names[FrameNames::MODULE]);
    }
    if (!imported) {
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        PyRef::printError();  // the author needs the line and the reason
        return;
    }
    // The source of the module and of what it imported from beside it, for frames' tracebacks.
    _frames.installErrors(sourceDirs);
    // Only a module with a usable rate and an on() can play: anything less is a failed load.
    const PyRef programObject = PyObject_GetAttrString(imported, "program");
    if (!programObject) PyErr_Clear();
    const PyRef rateObject = programObject ? PyObject_GetAttrString(programObject, "rate") : nullptr;
    if (!rateObject) PyErr_Clear();
    const double rate = rateObject ? PyFloat_AsDouble(rateObject) : -1.0;
    if (!rateObject || (rate == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        TOBRELUND_WARN("[%s] No program.rate that is a number: a program needs its frames per second.", moduleName);
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        return;
    }
    TOBRELUND_DEBUG("Program rate: %.3f", rate);
    // Outside the range (NaN too), the frame clock would serve frames far too often or never.
    if (!(rate >= MIN_RATE && rate <= MAX_RATE)) {
        TOBRELUND_WARN("[%s] program.rate %.9g is not between %g and %g frames per second.", moduleName, rate, MIN_RATE,
                       MAX_RATE);
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        return;
    }
    const PyRef on = _frames.lookup(imported, FrameNames::ON);
    if (!on || !PyCallable_Check(on)) {
        TOBRELUND_WARN("[%s] No on() function to call at each frame.", moduleName);
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        return;
    }
    // Read here for a module that failed at the scan, which has no entry yet.
    if (const PyRef index = PyObject_GetAttrString(programObject, "index")) {
        _claimedIndex = ProgramInfos::claimedIndex(index, &_indexRefusal);
    } else {
        PyErr_Clear();
        _indexRefusal = "it has no program.index";
    }
    _rate = float(rate);
}

void ModuleProgram::importSupportModule() {
    if (const PyRef support = PyImport_ImportModule("tobrelund")) {
        _names.recordSupportType(FrameNames::NOTE_TYPE, PyRef(_frames.lookup(support, FrameNames::NOTE)));
        _names.recordSupportType(FrameNames::CHIP_TYPE, PyRef(_frames.lookup(support, FrameNames::CHIP)));
        _names.recordSupportType(FrameNames::CHANNEL_TYPE, PyRef(_frames.lookup(support, FrameNames::CHANNEL)));
    }
    PyErr_Clear();  // the module's own import reports a failure
}

bool ModuleProgram::tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                            EnvShape& envShape) {
    assert(_rate);
    return _frames.tryFire(noteFrame, offFrameOrNeg, context, registers, envShape);
}

void ModuleProgram::fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                         EnvShape& envShape) {
    assert(_rate);
    _frames.fire(noteFrame, offFrameOrNeg, context, registers, envShape);
}
