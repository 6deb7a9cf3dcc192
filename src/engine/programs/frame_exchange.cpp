// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/frame_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "programs/program.h"
#include "py/cpython_private.h"
#include "py/dict_entries.h"
#include "py/gate.h"
#include "util/span_clock.h"
#include "util/logqueue.h"

TOBRELUND_LOGGER("program");

FrameExchange::FrameExchange(const Program& program, const Interpreter& interpreter, const FrameNames& names,
                             const char* moduleName)
    : _program(program),
      _interpreter(interpreter),
      _names(names),
      _moduleName(moduleName),
      _errors(moduleName),
      _registerNames(moduleName) {}

void FrameExchange::release() {
    _output.detach();
    _errors.release();
    for (PyObject*& object : _objects) Py_CLEAR(object);
    Py_CLEAR(_module);
    Py_CLEAR(_listed);
    Py_CLEAR(_clearChip);
    Py_CLEAR(_alpha);
    Py_CLEAR(_beta);
}

bool FrameExchange::tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                            EnvShape& envShape) {
    if (_suspended) {
        registers.quiet();  // no Python: nothing to wait for
        return true;
    }
    const LightPythonWork light;
    if (!light) return false;  // a sub-interpreter is being built or ended: fire at a later stop
    fire(noteFrame, offFrameOrNeg, context, registers, envShape);
    return true;
}

void FrameExchange::fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                         EnvShape& envShape) {
    if (_suspended) return registers.quiet();
    if (!noteFrame) {
        // Before any Python runs, so a module that sets none of them leaves tone and noise off.
        registers.setToneFlag(false);
        registers.setNoiseFlag(false);
        registers.setLevelMode(false);
    }
    const Interpreter::Entered entered(_interpreter);
    const SpanClock::Ticks start = SpanClock::now();
    {
        const FrameOutput::Frame output(_output);
        // A note-on is where a musician looks: how often the last note's errors came back.
        if (!noteFrame) _errors.reportRepeats();
        // One budget for all the frame's Python, the module's and ours.
        const Interpreter::Guarded guarded(_interpreter, Watchdog::FRAME_BUDGET, "Frame ran over 20 ms",
                                           " The program is silent until its file changes.");
        _frame = &guarded;
        exchange(noteFrame, offFrameOrNeg, context, registers, envShape);
        _frame = nullptr;
        if (guarded.interrupted()) {
            _suspended = true;
            registers.quiet();
            return;
        }
    }
    timeFrame(SpanClock::seconds(SpanClock::now() - start), context);
}

void FrameExchange::timeFrame(double seconds, const NoteContext& context) {
    const double period = context.blockSeconds();
    if (_slowReported || !(period > 0)) return;
    if (seconds <= period) {
        _slowFrames = 0;
        _slowSeconds = 0;
        return;
    }
    _slowSeconds += seconds;
    if (++_slowFrames < SLOW_FRAMES) return;
    _slowReported = true;
    TOBRELUND_RT_WARN(
        "[%s] Frames take %.1f ms, longer than the host's block period of %.1f ms: "
        "every block with a frame in it is late.",
        _moduleName, 1000 * _slowSeconds / _slowFrames, 1000 * period);
}

void FrameExchange::exchange(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                             EnvShape& envShape) {
    // Fetched again each frame, as the module may replace its own objects; from the
    // interpreter's own modules, as PyImport_GetModule would, without its checks for
    // an import still running (which looks up two attributes).
    const PyRef module = listedModule(PyImport_GetModuleDict());
    if (!module) {
        _errors.report();
        return;
    }
    refreshObjects(module);
    const PyRef note = moduleObject(module, NOTE);
    const PyRef chip = moduleObject(module, CHIP);
    if (!noteFrame) {
        if (note) {
            assign(note, FREQ, PyRef(PyFloat_FromDouble(_program.freq(context.midiNote()))));
            assign(note, VELOCITY, PyRef(PyFloat_FromDouble(std::max(0.0, (context.velocity() - 1) / 126.0))));
            assign(note, KEY, PyRef(PyLong_FromLong(context.midiNote())));
        }
        const Name shapeName = Name(SHAPE_8 + (envShape.playedShapeIndex() - 8));
        if (const PyRef shapeObject = chip ? lookup(module, shapeName) : PyRef(nullptr))
            assign(chip, ENVSHAPE, shapeObject);
    }
    if (chip) clearShapeChanged(chip, !noteFrame);
    if (note) {
        const bool asLeft = _portsLeftIn.matches(noteDict(note));
        _portsLeftIn.clear();
        assign(note, ONFRAME, PyRef(PyLong_FromLong(noteFrame)));
        const bool alphaSet = assignPort(note, ALPHA, _alpha, context.alpha(), asLeft);
        const bool ports = assignPort(note, BETA, _beta, context.beta(), asLeft) && alphaSet;
        assignControllers(note, context, !noteFrame);
        if (ports && !stopped()) _portsLeftIn.take(noteDict(note));
    }
    PyRef call = nullptr;
    if (offFrameOrNeg >= 0) {
        if (note) assign(note, OFFFRAME, PyRef(PyLong_FromLong(offFrameOrNeg)));
        call = moduleObject(module, OFF);
    }
    if (!call) call = moduleObject(module, ON);
    if (call && !PyRef(PyObject_CallNoArgs(call))) _errors.report();  // the frame goes on with what was set
    // After the call, which may have replaced A.
    const PyRef channel = moduleObject(module, CHANNEL);
    _registerNames.check(channel, chip);
    // The walks' values are borrowed from objects that live as long as this frame.
    struct Forget {
        FrameExchange& exchange;
        ~Forget() { exchange.forget(); }
    } const forgetting{*this};
    if (channel) {
        walk(channel, CHANNEL_TYPE, bit(LEVEL) | bit(TONEFLAG) | bit(NOISEFLAG) | bit(LEVELMODE) | bit(TONEPERIOD));
        applyNumber(channel, LEVEL, registers, &Registers::setLevel4);
        applyTruth(channel, TONEFLAG, registers, &Registers::setToneFlag);
        applyTruth(channel, NOISEFLAG, registers, &Registers::setNoiseFlag);
        applyTruth(channel, LEVELMODE, registers, &Registers::setLevelMode);
        applyNumber(channel, TONEPERIOD, registers, &Registers::setTP);
    }
    if (!chip) return;
    walk(chip, CHIP_TYPE, bit(NOISEPERIOD) | bit(ENVSHAPECHANGED) | bit(ENVSHAPE) | bit(ENVPERIOD));
    applyNumber(chip, NOISEPERIOD, registers, &Registers::setNP);
    const PyRef changed = lookup(chip, ENVSHAPECHANGED);
    leftShapeChanged(chip, changed);
    if (changed) {
        converting(changed);
        const int truth = truthOf(changed);
        if (truth < 0) _errors.report();
        const PyRef shapeObject = truth > 0 ? lookup(chip, ENVSHAPE) : PyRef(nullptr);
        int index;
        if (shapeObject && _registerNames.shapeIndex(shapeObject, lookup(shapeObject, INDEX), index))
            envShape.changeShape(index);
    }
    applyNumber(chip, ENVPERIOD, registers, &Registers::setEP);
}

PyRef FrameExchange::listedModule(PyObject* modules) {
    if (!PyDict_CheckExact(modules)) return PyImport_GetModule(_names.names[MODULE]);
    if (_listed && _listedIn.matches(modules)) return PyRef(Py_NewRef(_listed));
    _listedIn.take(modules);
    PyRef found = Py_XNewRef(PyDict_GetItemWithError(modules, _names.names[MODULE]));
    Py_XSETREF(_listed, Py_XNewRef(static_cast<PyObject*>(found)));
    return PyRef(found.release());
}

void FrameExchange::refreshObjects(PyObject* module) {
    // A plain module's attributes are its globals, which a version marks: any change to them makes a new one.
    PyObject* const globals = PyModule_CheckExact(module) ? PyModule_GetDict(module) : nullptr;  // borrowed
    if (!globals || !PyDict_CheckExact(globals)) return;
    if (module == _module && _globals.matches(globals)) return;
    DictEntries::Stamp before;
    before.take(globals);
    for (PyObject*& object : _objects) Py_CLEAR(object);
    Py_CLEAR(_module);
    // A module's __getattr__ may answer differently each time: then every frame asks again.
    if (stopped() || PyDict_GetItemWithError(globals, _names.names[GETATTR]) || PyErr_Occurred()) return PyErr_Clear();
    for (unsigned name = NOTE; name <= OFF; ++name) _objects[name - NOTE] = lookup(module, Name(name)).release();
    if (stopped() || !before.matches(globals)) return;
    _module = Py_NewRef(module);
    _globals = before;
}

PyRef FrameExchange::moduleObject(PyObject* module, Name name) {
    if (module == _module && _globals.matches(PyModule_GetDict(module)))
        return PyRef(stopped() ? nullptr : Py_XNewRef(_objects[name - NOTE]));
    return lookup(module, name);
}

void FrameExchange::clearShapeChanged(PyObject* chip, bool noteOn) {
    // The support chip's __setattr__ would only look at the name; another's may do anything, every time.
    const bool support = unchanged(chip, CHIP_TYPE);
    // Only a new envshape sets it, so a frame that left it at 0 spares the next one the assignment.
    if (!noteOn && support && chip == _clearChip) return;
    if (support && !stopped()) {
        if (PyObject_GenericSetAttr(chip, _names.names[ENVSHAPECHANGED], _names.zero) == 0) return;
        PyErr_Clear();
    }
    assign(chip, ENVSHAPECHANGED, PyRef(Py_NewRef(_names.zero)));
}

void FrameExchange::leftShapeChanged(PyObject* chip, PyObject* changed) {
    if (chip != _clearChip) forget();  // letting go of the chip before may run its __del__
    if (changed == _names.zero && !stopped()) Py_XSETREF(_clearChip, Py_NewRef(chip));
    else Py_CLEAR(_clearChip);
}

bool FrameExchange::unchanged(PyObject* object, Support which) const {
    const SupportType& support = _names.support[which];
    PyTypeObject* const type = Py_TYPE(object);
    // Any change to the type (a method, an attribute) takes its version tag away.
    unsigned int version;
    return type == support.type && CPythonPrivate::typeVersion(type, &version) && version == support.version;
}

PyObject* FrameExchange::plainDict(PyObject* owner, Name name, bool write) const {
    PyTypeObject* const type = Py_TYPE(owner);
    const Support which = supportOwner(name);
    if (!unchanged(owner, which) || !(_names.support[which].plain & (std::uint64_t(1) << name))) return nullptr;
    // Only the generic attribute protocol reads and writes the instance's own dictionary first.
    if (write ? type->tp_setattro != PyObject_GenericSetAttr : type->tp_getattro != PyObject_GenericGetAttr)
        return nullptr;
    PyObject** const slot = CPythonPrivate::dictSlot(owner);
    return slot && *slot && PyDict_CheckExact(*slot) ? *slot : nullptr;
}

void FrameExchange::walk(PyObject* owner, Support which, std::uint64_t names) {
    // Beyond this many attributes, looking each register up costs less.
    constexpr Py_ssize_t MOST = 16;
    _walked = nullptr;
    if (stopped() || (_names.support[which].plain & names) != names) return;
    PyObject* const dict = plainDict(owner, Name(__builtin_ctzll(names)), false);
    if (!dict || PyDict_GET_SIZE(dict) > MOST) return;
    for (std::uint64_t left = names; left; left &= left - 1) _walkedValues[__builtin_ctzll(left)] = nullptr;
    // False: the walk cannot tell which names the dictionary holds.
    const auto take = [&](PyObject* key, PyObject* value) {
        // An interned name equals ours only if it is ours; any other key could equal one.
        if (!PyUnicode_CheckExact(key) || !PyUnicode_CHECK_INTERNED(key)) return false;
        for (std::uint64_t left = names; left; left &= left - 1)
            if (const unsigned name = unsigned(__builtin_ctzll(left)); key == _names.names[name]) {
                _walkedValues[name] = value;
                break;
            }
        return true;
    };
    DictEntries::Entry entries[MOST];
    if (const Py_ssize_t count = DictEntries::read(dict, entries, MOST); count >= 0) {
        for (Py_ssize_t i = 0; i < count; ++i)
            if (entries[i].value && !take(entries[i].key, entries[i].value)) return;
    } else {
        Py_ssize_t at = 0;
        PyObject *key, *value;  // borrowed
        while (PyDict_Next(dict, &at, &key, &value))
            if (!take(key, value)) return;
    }
    _walked = owner;
    _walkedNames = names;
}

PyRef FrameExchange::lookup(PyObject* owner, Name name) {
    PyObject* found = nullptr;
    // Every call into the module's code starts from a lookup: none after an interruption.
    if (stopped()) return PyRef(nullptr);
    if (owner == _walked && (_walkedNames & bit(name))) {
        if (PyObject* const walked = _walkedValues[name]) return PyRef(Py_NewRef(walked));
        if (_names.support[supportOwner(name)].none & bit(name)) return PyRef(nullptr);
    }
    forget();  // what follows may run Python code
    if (PyObject* const dict = plainDict(owner, name, false)) {
        if ((found = PyDict_GetItemWithError(dict, _names.names[name]))) return PyRef(Py_NewRef(found));
        if (PyErr_Occurred()) _errors.report();
        // Not the instance's own: its type's, where it has one.
        if (_names.support[supportOwner(name)].none & (std::uint64_t(1) << name)) return PyRef(nullptr);
    }
    if (CPythonPrivate::lookupAttr(owner, _names.names[name], &found) < 0) _errors.report();
    return PyRef(found);
}

bool FrameExchange::assign(PyObject* owner, Name name, PyObject* value) {
    if (stopped()) return false;  // a setter of the module's may run
    if (PyObject* const dict = value ? plainDict(owner, name, true) : nullptr;
        dict && PyDict_SetItem(dict, _names.names[name], value) == 0)
        return true;
    if (value && PyObject_SetAttr(owner, _names.names[name], value) == 0) return true;
    if (_reported & (std::uint64_t(1) << name)) {
        PyErr_Clear();
        return false;
    }
    _reported |= std::uint64_t(1) << name;
    char what[48];
    std::snprintf(what, sizeof what, "Cannot set %s%s", name >= ENVSHAPE ? "chip." : "note.", FrameNames::TEXTS[name]);
    _errors.reportInOneLine(what);
    return false;
}

PyObject* FrameExchange::noteDict(PyObject* note) const {
    // Both ports' names: plain there only if no attribute of the type stands in for either.
    PyObject* const dict = plainDict(note, ALPHA, true);
    return dict == plainDict(note, BETA, true) ? dict : nullptr;
}

bool FrameExchange::assignPort(PyObject* note, Name name, PyObject*& last, double value, bool asLeft) {
    PyObject* const before = last;
    PyObject* const current = portValue(last, value);
    if (asLeft && current && current == before && !stopped()) return true;
    return assign(note, name, current);
}

void FrameExchange::assignControllers(PyObject* note, const NoteContext& context, bool noteOn) {
    const struct {
        Name name;
        double value;
        double& last;
    } controllers[] = {{BEND, context.bend(), _lastBend},
                       {MOD, context.mod(), _lastMod},
                       {PRESSURE, context.pressure(), _lastPressure}};
    for (const auto& c : controllers) {
        if (!noteOn && c.value == c.last) continue;
        c.last = c.value;
        assign(note, c.name, PyRef(PyFloat_FromDouble(c.value)));
    }
}

int FrameExchange::truthOf(PyObject* value) {
    // What patches set flags to, mostly, and the 0 we set envshapechanged to, told without a call.
    if (value == Py_True) return 1;
    if (value == Py_False || value == Py_None) return 0;
    return PyLong_CheckExact(value) ? !CPythonPrivate::longIsZero(value) : PyObject_IsTrue(value);
}

PyObject* FrameExchange::portValue(PyObject*& last, double value) {
    // The same bits, not only an equal value: -0.0 stays -0.0.
    if (last) {
        const double before = PyFloat_AS_DOUBLE(last);
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the representation is what is compared, on purpose
        if (std::memcmp(&before, &value, sizeof value) == 0) return last;
    }
    PyObject* const fresh = PyFloat_FromDouble(value);
    if (fresh) Py_XSETREF(last, fresh);
    return fresh;  // null with the error pending, which the assignment reports
}

void FrameExchange::applyNumber(PyObject* owner, Name name, Registers& registers, void (Registers::*set)(int)) {
    const PyRef value = lookup(owner, name);
    if (!value) return;
    converting(value);
    if (int rounded; finiteNumber(value, name, rounded)) (registers.*set)(rounded);
}

void FrameExchange::applyTruth(PyObject* owner, Name name, Registers& registers, void (Registers::*set)(bool)) {
    const PyRef value = lookup(owner, name);
    if (!value) return;
    converting(value);
    const int truth = truthOf(value);
    if (truth < 0) {
        _errors.report();
        return;
    }
    (registers.*set)(truth);
}

bool FrameExchange::finiteNumber(PyObject* value, Name name, int& rounded) {
    const double number = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
    const bool failed = number == -1.0 && PyErr_Occurred();
    if (failed) PyErr_Clear();
    if (failed || !std::isfinite(number)) {
        // Rounding NaN or infinity into a register is undefined: keep the register, say so once.
        if (!(_reported & (std::uint64_t(1) << name))) {
            _reported |= std::uint64_t(1) << name;
            const char* const owner = name == INDEX ? "chip.envshape." : name >= NOISEPERIOD ? "chip." : "A.";
            TOBRELUND_RT_WARN("[%s] %s%s is not a finite number: the register keeps its value.", _moduleName, owner,
                              FrameNames::TEXTS[name]);
        }
        return false;
    }
    // Clamped while still a double, so that no huge value reaches the conversion.
    rounded = int(std::round(std::clamp(number, -2147483648.0, 2147483647.0)));
    return true;
}
