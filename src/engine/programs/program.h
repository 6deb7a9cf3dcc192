#pragma once
// The two kinds of program: the built-in default and programs backed by a
// Python module. Both are shared read-only between the program slots and the
// sounding note; rate runs on the audio thread, fire on it or on its frame worker.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "py/dict_entries.h"
#include "py/frame_errors.h"
#include "py/interpreter.h"
#include "py/output.h"
#include "programs/register_names.h"
#include "chip/registers.h"
#include "programs/program_interface.h"

class Module;
class Python;
class ProgramInfo;

// The built-in patch: a square at the note's pitch (bent at every frame), level
// 13, silenced at the first frame after the note-off. Stateless, so one instance serves every slot.
class DefaultProgram : public Program {
public:
    explicit DefaultProgram(const Config& config);
    ~DefaultProgram() override;

    float rate() const override { return 50; }
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
              EnvShape& envShape) const override;

private:
    const float _scale;  // tone period = _scale / frequency
};

// A patch computed by a program module, in a sub-interpreter of its own that
// imports the module once, at construction. At each frame it writes the note's
// data into the module's support objects, calls the module's on() or off(), and
// copies the register values the module left behind into the registers.
//
// Built and destroyed on its instance's loader thread (creating and ending a
// sub-interpreter must happen on one thread); fire runs on the instance's frame
// worker (FrameWorker), never on the audio thread, and allocates nothing of its
// own. A frame never waits for heavy Python work:
// tryFire gives up at once while it is running.
//
// A frame the watchdog interrupts suspends the program: it runs no more Python
// (that frame included), and its notes play with the chip's sources off until
// the file changes and a new program takes its place.
class ProgramImpl : public Interpreter, public Program {
public:
    // How the watchdog names an import that cleanup interrupted.
    static constexpr const char* STILL_RUNNING_AT_CLEANUP = "Import still running at cleanup";
    // The frame rates served. Above the lowest host rate served, two frames
    // could fall on one host frame, and the block that holds them pays for
    // both; below the lowest, a note waits minutes for its second frame.
    static constexpr double MIN_RATE = 0.01;
    static constexpr double MAX_RATE = 1000;
    // This many frames in a row longer than the host's block are said so, once.
    static constexpr int SLOW_FRAMES = 10;

    // An import still running once carryOn turns false is interrupted.
    // reload: the module's slot held a version of it before (the log says reloading, else loading).
    ProgramImpl(const Config& config, const Module& module, const Python& python, const ProgramInfo& info,
                const std::atomic<bool>* carryOn = nullptr, bool reload = false);
    ~ProgramImpl() override;
    ProgramImpl(const ProgramImpl&) = delete;
    ProgramImpl& operator=(const ProgramImpl&) = delete;

    float rate() const override { return _rate; }
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
              EnvShape& envShape) const override;
    bool tryFire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                 EnvShape& envShape) const override;
    const char* moduleName() const override;

    // Whether the module loaded with everything a frame needs, so that it may be published.
    explicit operator bool() const { return _rate != 0; }

    const ProgramInfo& info() const { return _info; }
    // The index the loaded module's program.index claims, by the scan's rule,
    // or -1 with *refusal saying why it claims none.
    int claimedIndex(std::string* refusal) const {
        *refusal = _indexRefusal;
        return _claimedIndex;
    }

private:
    // The names a frame looks up, made once so that no frame builds a string.
    enum Name : unsigned {
        MODULE, NOTE, CHIP, CHANNEL, ON, OFF,
        FREQ, VELOCITY, ONFRAME, OFFFRAME, ALPHA, BETA, KEY, BEND, MOD, PRESSURE,
        ENVSHAPE, ENVSHAPECHANGED, INDEX,
        LEVEL, TONEFLAG, NOISEFLAG, LEVELMODE, TONEPERIOD, NOISEPERIOD, ENVPERIOD,
        SHAPE_8, SHAPE_15 = SHAPE_8 + 7,
        GETATTR,
        NAME_COUNT
    };

    static const char* const NAME_TEXTS[NAME_COUNT];

    // Says once when frames take longer than the host's block, every time.
    void timeFrame(double seconds, const NoteContext& context) const;
    // The note's data in, on() or off(), the registers out. PRECONDITION: the lock is held,
    // and _frame points at the frame's guarded section.
    void exchange(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                  EnvShape& envShape) const;
    // Whether the watchdog interrupted this frame: then no further Python runs in it.
    bool stopped() const { return _frame && _frame->interrupted(); }

    // PRECONDITION for the rest: the lock is held with this sub-interpreter.
    // sourceDirs: where the module and the support module lie, whose sources frames' tracebacks show.
    void load(const char* moduleName, const std::vector<std::string>& sourceDirs, const std::atomic<bool>* carryOn);
    bool makeNames(const char* moduleName);
    void importSupportModule();
    // The attribute, or null: absence is no error and raises nothing.
    PyRef lookup(PyObject* owner, Name name) const;
    // The module that sys.modules (modules) lists under the module's name, or null:
    // the one the last frame found while sys.modules is unchanged.
    PyRef listedModule(PyObject* modules) const;
    // Looks the module's objects (note, chip, A, on, off) up again if its globals changed since.
    void refreshObjects(PyObject* module) const;
    // lookup(module, name) for one of those: the one refreshObjects found while the globals are unchanged.
    PyRef moduleObject(PyObject* module, Name name) const;
    // The support module's note, chip and A objects' types, as the load found them.
    enum Support : unsigned { NOTE_TYPE, CHIP_TYPE, CHANNEL_TYPE, SUPPORT_TYPES };
    struct SupportType {
        PyTypeObject* type = nullptr;  // owned
        unsigned int version = 0;      // its tp_version_tag then
        std::uint64_t plain = 0;       // a bit for each name no attribute of the type's stands in for
        std::uint64_t none = 0;        // a bit for each name the type has no attribute of at all
    };
    static constexpr std::uint64_t bit(unsigned name) { return std::uint64_t(1) << name; }
    // The support object whose attribute name is (the note's where it is none's).
    static constexpr Support supportOwner(Name name) {
        if (name >= LEVEL && name <= TONEPERIOD) return CHANNEL_TYPE;
        if (name == ENVSHAPE || name == ENVSHAPECHANGED || name == NOISEPERIOD || name == ENVPERIOD) return CHIP_TYPE;
        return NOTE_TYPE;
    }
    void recordSupportType(Support which, PyObject* object);
    // Whether object's type is that support type, unchanged since the load.
    bool unchanged(PyObject* object, Support which) const;
    // The instance dictionary (borrowed) that holds owner's attribute name, or null where an
    // attribute of its type could answer instead: then the generic look-up does.
    PyObject* plainDict(PyObject* owner, Name name, bool write) const;
    // chip.envshapechanged = 0, unless the last frame left this chip so.
    void clearShapeChanged(PyObject* chip, bool noteOn) const;
    // What the frame leaves in chip.envshapechanged, for the next frame's clearShapeChanged.
    void leftShapeChanged(PyObject* chip, PyObject* changed) const;
    // A failure (mostly a module that replaced note or chip) is reported once per name; true: set.
    bool assign(PyObject* owner, Name name, PyObject* value) const;
    // note's dictionary (borrowed), or null where its attributes are not plainly there.
    PyObject* noteDict(PyObject* note) const;
    // Hands a control port's value to note, unless the note's dictionary is as the last frame
    // left it (asLeft) and still holds the same float there.
    bool assignPort(PyObject* note, Name name, PyObject*& last, double value, bool asLeft) const;
    // Hands the channel's controllers to note: all at a note-on, afterwards those that changed.
    void assignControllers(PyObject* note, const NoteContext& context, bool noteOn) const;
    // A control port's value as a Python float, borrowed from last, which is kept
    // for the next frame: the same object while the value stays.
    static PyObject* portValue(PyObject*& last, double value);
    // A number rounded half away from zero to setter; a value that is not a
    // finite number leaves the register as it was and is reported once.
    void applyNumber(PyObject* owner, Name name, Registers& registers, void (Registers::*setter)(int)) const;
    void applyTruth(PyObject* owner, Name name, Registers& registers, void (Registers::*setter)(bool)) const;
    // PyObject_IsTrue(value): 1, 0, or -1 with the error pending.
    static int truthOf(PyObject* value);
    bool finiteNumber(PyObject* value, Name name, int& rounded) const;
    // Reads owner's registers among names (one of which) in one walk of its dictionary; lookup
    // answers them from it until forget(), or until a conversion may have run Python code.
    void walk(PyObject* owner, Support which, std::uint64_t names) const;
    void forget() const { _walked = nullptr; }
    // Forgets the walk before converting value, when that may run Python code, which could change owners' attributes.
    void converting(PyObject* value) const {
        if (_walked && !PyLong_CheckExact(value) && !PyFloat_CheckExact(value) && !PyBool_Check(value)) forget();
    }

    const ProgramInfo& _info;
    float _rate;
    int _claimedIndex = -1;
    std::string _indexRefusal;
    PyObject* _names[NAME_COUNT] = {};  // owned references, released with the sub-interpreter's lock
    PyObject* _zero = nullptr;          // owned, like the rest of the references below
    SupportType _support[SUPPORT_TYPES];
    // The module's objects as the last refreshObjects found them (null: absent), while
    // _module's globals are as _globals took them. Frame worker only (and the destructor).
    mutable PyObject* _module = nullptr;
    mutable DictEntries::Stamp _globals;
    // What sys.modules listed under the module's name at the last frame (owned, may be null), while
    // that dictionary is as _listedIn took it. Frame worker only (and the destructor).
    mutable PyObject* _listed = nullptr;
    mutable DictEntries::Stamp _listedIn;
    mutable PyObject* _objects[OFF + 1 - NOTE] = {};
    // The chip whose envshapechanged the last frame left at our 0; frame worker only.
    mutable PyObject* _clearChip = nullptr;
    // The walk: its owner (borrowed; null: none), the names it read, their values (borrowed). Frame worker only.
    mutable PyObject* _walked = nullptr;
    mutable std::uint64_t _walkedNames = 0;
    mutable PyObject* _walkedValues[NAME_COUNT] = {};
    mutable FrameOutput _output;  // frames' prints and tracebacks; used with the lock held
    mutable FrameErrors _errors;  // what frames raise; used with the lock held
    mutable RegisterNames _registerNames;  // names frames set that no register reads; used with the lock held
    // One bit per name whose bad value or failed assignment was reported; frame worker only.
    mutable std::uint64_t _reported = 0;
    // The controllers' values last handed to note, written again only when they change; frame worker only.
    mutable double _lastBend = 0, _lastMod = 0, _lastPressure = 0;
    // The control ports' values as last handed to note (owned); frame worker only.
    mutable PyObject* _alpha = nullptr;
    mutable PyObject* _beta = nullptr;
    // note's dictionary right after the last frame handed it both ports' values (none when
    // that frame did not). Frame worker only.
    mutable DictEntries::Stamp _portsLeftIn;
    // The rest, frame worker only too.
    mutable const Watchdog::Section* _frame = nullptr;  // the running frame's
    mutable bool _suspended = false;
    mutable int _slowFrames = 0;  // in a row
    mutable double _slowSeconds = 0;  // their sum
    mutable bool _slowReported = false;
};
