// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One module program's frames: at each, the note's data into the module's
// support objects, on() or off(), the registers the module left out into the
// chip's registers; and what the frames keep from one to the next to spare the next
// one work (the module's objects looked up, dictionaries' stamps, the values
// last handed over), what they report once, and their timing.
//
// Owned by its module program, which lies in one slot of one instance, and
// used by that instance's frame worker alone (and by the program's load and
// end, on its loader thread, while no frame runs): none of it is shared.
// PRECONDITION everywhere but tryFire and fire: the lock is held with the program's sub-interpreter.

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/registers.h"
#include "programs/note_context.h"
#include "programs/frame_names.h"
#include "programs/register_names.h"
#include "py/dict_entries.h"
#include "py/frame_errors.h"
#include "py/interpreter.h"
#include "py/output.h"
#include "py/py_ref.h"

class Program;

class FrameExchange {
public:
    // This many frames in a row longer than the host's block are said so, once.
    static constexpr int SLOW_FRAMES = 10;

    // program: whose frames these are (its pitches); interpreter: its sub-interpreter;
    // names: made by its load; moduleName: for log lines. All outlive the exchange.
    FrameExchange(const Program& program, const Interpreter& interpreter, const FrameNames& names,
                  const char* moduleName);
    FrameExchange(const FrameExchange&) = delete;
    FrameExchange& operator=(const FrameExchange&) = delete;

    // As Program's: the frame, unless heavy work holds the gate (then false, and nothing touched).
    bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                 EnvShape& envShape);
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers, EnvShape& envShape);

    // At the load: frames' prints and tracebacks go to the log; sourceDirs: whose sources tracebacks show.
    void installOutput() { _output.install(); }
    void installErrors(const std::vector<std::string>& sourceDirs) { _errors.install(sourceDirs); }
    // The attribute, or null: absence is no error and raises nothing.
    PyRef lookup(PyObject* owner, FrameNames::Name name);
    // Lets go of every reference, before the sub-interpreter ends.
    void release();

private:
    using Name = FrameNames::Name;
    using Support = FrameNames::Support;
    using enum FrameNames::Name;
    using enum FrameNames::Support;
    using SupportType = FrameNames::SupportType;
    static constexpr std::uint64_t bit(unsigned name) { return FrameNames::bit(name); }
    static constexpr Support supportOwner(Name name) { return FrameNames::supportOwner(name); }

    // Says once when frames take longer than the host's block, every time.
    void timeFrame(double seconds, const NoteContext& context);
    // The note's data in, on() or off(), the registers out. PRECONDITION: _frame points at the frame's guarded section.
    void exchange(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                  EnvShape& envShape);
    // Whether the watchdog interrupted this frame: then no further Python runs in it.
    bool stopped() const { return _frame && _frame->interrupted(); }
    // The module that sys.modules (modules) lists under the module's name, or null:
    // the one the last frame found while sys.modules is unchanged.
    PyRef listedModule(PyObject* modules);
    // Looks the module's objects (note, chip, A, on, off) up again if its globals changed since.
    void refreshObjects(PyObject* module);
    // lookup(module, name) for one of those: the one refreshObjects found while the globals are unchanged.
    PyRef moduleObject(PyObject* module, Name name);
    // Whether object's type is that support type, unchanged since the load.
    bool unchanged(PyObject* object, Support which) const;
    // The instance dictionary (borrowed) that holds owner's attribute name, or null where an
    // attribute of its type could answer instead: then the generic look-up does.
    PyObject* plainDict(PyObject* owner, Name name, bool write) const;
    // chip.envshapechanged = 0, unless the last frame left this chip so.
    void clearShapeChanged(PyObject* chip, bool noteOn);
    // What the frame leaves in chip.envshapechanged, for the next frame's clearShapeChanged.
    void leftShapeChanged(PyObject* chip, PyObject* changed);
    // A failure (mostly a module that replaced note or chip) is reported once per name; true: set.
    bool assign(PyObject* owner, Name name, PyObject* value);
    // note's dictionary (borrowed), or null where its attributes are not plainly there.
    PyObject* noteDict(PyObject* note) const;
    // Hands a control port's value to note, unless the note's dictionary is as the last frame
    // left it (asLeft) and still holds the same float there.
    bool assignPort(PyObject* note, Name name, PyObject*& last, double value, bool asLeft);
    // Hands the channel's controllers to note: all at a note-on, afterwards those that changed.
    void assignControllers(PyObject* note, const NoteContext& context, bool noteOn);
    // A control port's value as a Python float, borrowed from last, which is kept
    // for the next frame: the same object while the value stays.
    static PyObject* portValue(PyObject*& last, double value);
    // A number rounded half away from zero to the setter set; a value that is not a
    // finite number leaves the register as it was and is reported once.
    void applyNumber(PyObject* owner, Name name, Registers& registers, void (Registers::*set)(int));
    void applyTruth(PyObject* owner, Name name, Registers& registers, void (Registers::*set)(bool));
    // PyObject_IsTrue(value): 1, 0, or -1 with the error pending.
    static int truthOf(PyObject* value);
    bool finiteNumber(PyObject* value, Name name, int& rounded);
    // Reads owner's registers among names (one of which) in one walk of its dictionary; lookup
    // answers them from it until forget(), or until a conversion may have run Python code.
    void walk(PyObject* owner, Support which, std::uint64_t names);
    void forget() { _walked = nullptr; }
    // Forgets the walk before converting value, when that may run Python code, which could change owners' attributes.
    void converting(PyObject* value) {
        if (_walked && !PyLong_CheckExact(value) && !PyFloat_CheckExact(value) && !PyBool_Check(value)) forget();
    }

    const Program& _program;
    const Interpreter& _interpreter;
    const FrameNames& _names;
    const char* const _moduleName;
    FrameOutput _output;           // frames' prints and tracebacks
    FrameErrors _errors;           // what frames raise
    RegisterNames _registerNames;  // names frames set that no register reads
    // The module's objects as the last refreshObjects found them (null: absent), while
    // _module's globals are as _globals took them.
    PyObject* _module = nullptr;
    DictEntries::Stamp _globals;
    // What sys.modules listed under the module's name at the last frame (owned, may be null), while
    // that dictionary is as _listedIn took it.
    PyObject* _listed = nullptr;
    DictEntries::Stamp _listedIn;
    PyObject* _objects[OFF + 1 - NOTE] = {};
    // The chip whose envshapechanged the last frame left at our 0.
    PyObject* _clearChip = nullptr;
    // The walk: its owner (borrowed; null: none), the names it read, their values (borrowed).
    PyObject* _walked = nullptr;
    std::uint64_t _walkedNames = 0;
    PyObject* _walkedValues[NAME_COUNT] = {};
    // One bit per name whose bad value or failed assignment was reported.
    std::uint64_t _reported = 0;
    // The controllers' values last handed to note, written again only when they change.
    double _lastBend = 0, _lastMod = 0, _lastPressure = 0;
    // The control ports' values as last handed to note (owned).
    PyObject* _alpha = nullptr;
    PyObject* _beta = nullptr;
    // note's dictionary right after the last frame handed it both ports' values (none when that frame did not).
    DictEntries::Stamp _portsLeftIn;
    const Watchdog::Section* _frame = nullptr;  // the running frame's
    bool _suspended = false;
    int _slowFrames = 0;      // in a row
    double _slowSeconds = 0;  // their sum
    bool _slowReported = false;
};
