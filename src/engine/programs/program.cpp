#include "programs/program.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "py/gate.h"
#include "py/yielding.h"
#include "util/span_clock.h"

TOBRELUND_LOGGER("program");

Program::Program(const Config& config)
    : _refMidiNote(config._refMidiNote), _semitones(config._semitones), _refFreq(config._refFreq) {}

float Program::freq(int midiNote) const {
    return _refFreq * std::pow(2.0f, float(midiNote - _refMidiNote) / float(_semitones));
}

const char* const ProgramImpl::NAME_TEXTS[] = {
    nullptr, "note", "chip", "A", "on", "off",
    "freq", "velocity", "onframe", "offframe", "alpha", "beta", "key", "bend", "mod", "pressure",
    "envshape", "envshapechanged", "index",
    "level", "toneflag", "noiseflag", "levelmode", "toneperiod", "noiseperiod", "envperiod",
    "desc_saw", "desc_hold", "desc_tri", "desc_flip", "asc_saw", "asc_hold", "asc_tri", "asc_flip",
    "__getattr__",
};

namespace {

constexpr const char* FAILED = "Failed to reload module, program will not change.";

// Frames read and write the support objects' attributes through their
// dictionaries, and the first look at one makes a split dictionary of the
// object's attributes, on which Python 3.11 specialises none of the patch's
// own attribute accesses (A.level = ..., note.onframe). A dictionary of the
// object's own, made before that look, keeps them specialised.
void giveOwnDictionary(PyObject* object) {
    PyObject** const slot = _PyObject_GetDictPtr(object);
    if (!slot) return;
    if (*slot && (!PyDict_CheckExact(*slot) || !reinterpret_cast<PyDictObject*>(*slot)->ma_values)) return;
    const PyRef own = PyDict_New();
    if (!own || (*slot && PyDict_Update(own, *slot) < 0) || PyObject_GenericSetDict(object, own, nullptr) < 0)
        PyErr_Clear();  // the frames work as well with the dictionary there was, only slower
}

}  // namespace

DefaultProgram::DefaultProgram(const Config& config)
    : Program(config), _scale(config._nominalClock / float(sizex(2 * config.YM2149_ATOM_SIZE))) {}

DefaultProgram::~DefaultProgram() { TOBRELUND_DEBUG("Deleting a DefaultProgram."); }

void DefaultProgram::fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                          EnvShape&) const {
    if (!noteFrame) {
        registers.setToneFlag(true);
        registers.setNoiseFlag(false);
        registers.setLevelMode(false);
        registers.setLevel4(13);
    }
    // At every frame, so that the note follows the pitch bend; unbent, the same period every time.
    const float bent = context.bend() ? std::pow(2.0f, float(context.bend() / 12)) : 1.0f;
    registers.setTP(int(std::round(_scale / (freq(context.midiNote()) * bent))));
    if (!offFrameOrNeg) registers.setToneFlag(false);
}

ProgramImpl::ProgramImpl(const Config& config, const Module& module, const Python& python, const ProgramInfo& info,
                         const std::atomic<bool>* carryOn, bool reload)
    : Interpreter(module.dir(), config._modulesDir, python, info.name()),
      Program(config),
      _info(info),
      _rate(0),
      _errors(info.name()),
      _registerNames(info.name()) {
    static_assert(sizeof NAME_TEXTS / sizeof *NAME_TEXTS == NAME_COUNT);
    static_assert(NAME_COUNT <= 64, "one report bit per name");
    // Before any frame of ours: frames time themselves with it.
    SpanClock::calibrate();
    const char* const moduleName = info.name();
    TOBRELUND_INFO("%s module: %s", reload ? "Reloading" : "Loading", moduleName);
    const HeavyPythonWork heavy;
    runTask([&] {
        module.code().install({module.dir(), config._modulesDir});
        load(moduleName, {config._modulesDir.string(), module.dir().string()}, carryOn);
    });
}

ProgramImpl::~ProgramImpl() {
    // Gated like the ending that follows: a frame must never wait for this thread's hold on the lock.
    const HeavyPythonWork heavy;
    const Entered entered(*this);
    _output.detach();
    _errors.release();
    for (PyObject*& object : _objects) Py_CLEAR(object);
    Py_CLEAR(_module);
    Py_CLEAR(_listed);
    Py_CLEAR(_clearChip);
    Py_CLEAR(_alpha);
    Py_CLEAR(_beta);
    for (SupportType& support : _support) Py_CLEAR(support.type);
    Py_CLEAR(_zero);
    for (PyObject*& name : _names) Py_CLEAR(name);
}

const char* ProgramImpl::moduleName() const { return _info.name(); }

void ProgramImpl::load(const char* moduleName, const std::vector<std::string>& sourceDirs,
                       const std::atomic<bool>* carryOn) {
    if (!makeNames(moduleName)) {
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        PyRef::printError();
        return;
    }
    _output.install();
    importSupportModule();
    // No time limit, but the instance's cleanup must not wait for a module that
    // never ends, nor for the attributes of what it left in sys.modules.
    const Guarded guarded(*this, Watchdog::NO_DEADLINE, STILL_RUNNING_AT_CLEANUP);
    PyRef imported = nullptr;
    {
        const YieldingToFrames yielding(moduleName, carryOn, guarded);
        imported = PyImport_Import(_names[MODULE]);
    }
    if (!imported) {
        TOBRELUND_ERROR("[%s] %s", moduleName, FAILED);
        PyRef::printError();  // the author needs the line and the reason
        return;
    }
    // The source of the module and of what it imported from beside it, for frames' tracebacks.
    _errors.install(sourceDirs);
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
    const PyRef on = lookup(imported, ON);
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

void ProgramImpl::importSupportModule() {
    if (const PyRef support = PyImport_ImportModule("tobrelund")) {
        recordSupportType(NOTE_TYPE, PyRef(lookup(support, NOTE)));
        recordSupportType(CHIP_TYPE, PyRef(lookup(support, CHIP)));
        recordSupportType(CHANNEL_TYPE, PyRef(lookup(support, CHANNEL)));
    }
    PyErr_Clear();  // the module's own import reports a failure
}

void ProgramImpl::recordSupportType(Support which, PyObject* object) {
    if (!object) return;
    giveOwnDictionary(object);
    PyTypeObject* const type = Py_TYPE(object);
    SupportType& support = _support[which];
    for (unsigned name = FREQ; name < NAME_COUNT; ++name) {
        // Looking gives the type its version tag, when it can have one.
        PyObject* const attribute = _PyType_Lookup(type, _names[name]);  // borrowed
        if (!attribute || !Py_TYPE(attribute)->tp_descr_set) support.plain |= std::uint64_t(1) << name;
        if (!attribute) support.none |= std::uint64_t(1) << name;
    }
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return;
    support.version = type->tp_version_tag;
    support.type = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(type)));
}

bool ProgramImpl::makeNames(const char* moduleName) {
    _names[MODULE] = PyUnicode_DecodeFSDefault(moduleName);
    if (!_names[MODULE]) return false;
    for (unsigned i = MODULE + 1; i < NAME_COUNT; ++i)
        if (!(_names[i] = PyUnicode_InternFromString(NAME_TEXTS[i]))) return false;
    return (_zero = PyLong_FromLong(0));
}
