// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the values a patch hands back: at each frame the module's on()
// assigns what the input decodes to (numbers of every size, NaN, infinities,
// huge ints, strings, None, objects whose conversions raise or lie) to every
// attribute the frame reads, or replaces note, chip and A themselves. The
// registers must stay within their ranges and nothing may crash. One input in
// sixteen also gives program.rate: a module loads just when its rate is served,
// and the frame clock stays in order for any rate at any host rate.
#include <Python.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/module_program.h"
#include "py/python.h"
#include "synth.h"

namespace {

// The patch is fixed; what varies is FEED, a list of (owner, name, value) which the harness
// replaces before each frame. Assignments run in order, so once note, chip or A has been replaced,
// later entries for that owner act on the replacement. An entry that raises ends the loop for that
// frame. `off = on` binds the function itself, so replacing the global `on` leaves `off` as it
// was.
const char* const PATCH =
    "from tobrelund import *\n"
    "import os, sys\n"
    "sys.stderr = open(os.devnull, 'w')  # a traceback a frame would drown the fuzzer's own lines\n"
    "program.index = 0\n"
    "class Raiser:\n"
    "    def __float__(self): raise ValueError('no number')\n"
    "    def __index__(self): raise ValueError('no index')\n"
    "    def __bool__(self): raise ValueError('no truth')\n"
    "    def __getattr__(self, name): raise RuntimeError(name)\n"
    "class Liar:\n"
    "    def __init__(self, value): self.value = value\n"
    "    def __float__(self): return self.value\n"
    "    def __bool__(self): return self.value\n"
    "class Shape:\n"
    "    def __init__(self, index): self.index = index\n"
    "class BigFloat(float): pass\n"
    "FEED = []\n"
    "def on():\n"
    "    for owner, name, value in FEED:\n"
    "        if owner == 'module':\n"
    "            globals()[name] = value\n"
    "        else:\n"
    "            setattr(globals()[owner], name, value)\n"
    "off = on\n";

// Pairs of owner and attribute. The owner "module" stands for the patch's own globals, which on()
// sets through globals() instead of setattr().
const char* const TARGETS[][2] = {
    {"A", "level"},       {"A", "toneflag"},       {"A", "noiseflag"},    {"A", "levelmode"},
    {"A", "toneperiod"},  {"chip", "noiseperiod"}, {"chip", "envperiod"}, {"chip", "envshapechanged"},
    {"chip", "envshape"}, {"note", "onframe"},     {"module", "A"},       {"module", "chip"},
    {"module", "note"},   {"module", "on"},
};
constexpr unsigned TARGET_COUNT = sizeof TARGETS / sizeof *TARGETS;

// Hands out the input front to back. Reads past the end give 0 instead of failing, so decoding can
// stop anywhere in an input and still finish its value.
class Bytes {
public:
    Bytes(const std::uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool more() const { return _at < _size; }
    unsigned byte() { return _at < _size ? _data[_at++] : 0; }
    // Puts eight bytes, highest first, into the bit pattern of a double, so NaNs, infinities and
    // subnormals can all come up. The bytes 3F F0 followed by six zeros give 1.0.
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const std::uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

// Edge cases that random bits would seldom hit: ties for rounding, the smallest subnormal, values
// just past the range of a 32-bit int, and 2^63, one more than a 64-bit int holds. 4095.5,
// 65535.5, 31.5 and 15.5 lie half a step above the upper limits checked after each frame.
const double SPECIALS[] = {NAN,           INFINITY, -INFINITY, -0.0,   0.5,    -0.5,
                           1.5,           2.5,      1e308,     -1e308, 4e-324, 2147483647.5,
                           -2147483648.5, 4095.5,   65535.5,   31.5,   15.5,   9.2233720368547758e18};

// A new reference to a value decoded from the input, or null with a Python error.
PyObject* decode(Bytes& in, PyObject* module, int depth = 0) {
    // Consumes the reference to arg, so a freshly made value can be passed straight in. A null arg
    // calls the class without arguments, as Raiser needs.
    const auto make = [module](const char* cls, PyObject* arg) -> PyObject* {
        PyObject* const type = PyObject_GetAttrString(module, cls);
        PyObject* const made = type ? (arg ? PyObject_CallOneArg(type, arg) : PyObject_CallNoArgs(type)) : nullptr;
        Py_XDECREF(type);
        Py_XDECREF(arg);
        return made;
    };
    switch (in.byte() % 14) {
        case 0:
            // The cast brings in negative numbers: two bytes of 0xFF give -1.
            return PyLong_FromLong(long(std::int16_t(in.byte() | in.byte() << 8)));
        case 1: {  // up to 2040 digits, far beyond a double
            // The leading 9 keeps the text a valid number when the repeat count is 0.
            const std::string digits = (in.byte() & 1 ? "-9" : "9") + std::string(in.byte() * 8, '7');
            return PyLong_FromString(digits.c_str(), nullptr, 10);
        }
        case 2:
            return PyFloat_FromDouble(in.raw());
        case 3:
            return PyFloat_FromDouble(SPECIALS[in.byte() % (sizeof SPECIALS / sizeof *SPECIALS)]);
        case 4: {
            char text[8];
            const unsigned n = in.byte() % 8;
            for (unsigned i = 0; i < n; ++i) text[i] = char(in.byte());
            // Invalid UTF-8 becomes replacement characters, so arbitrary bytes still make a
            // string.
            return PyUnicode_DecodeUTF8(text, n, "replace");
        }
        case 5:
            return Py_NewRef(Py_None);
        case 6:
            return PyBool_FromLong(in.byte() & 1);
        case 7:
            return make("Raiser", nullptr);
        case 8:
            // The wrapped value may itself be a wrapper, or a type that __float__ and __bool__ may
            // not return. The depth limit ends the nesting after three wrappers, with None in
            // place of a fourth.
            return depth < 3 ? make("Liar", decode(in, module, depth + 1)) : Py_NewRef(Py_None);
        case 9:
            return depth < 3 ? make("Shape", decode(in, module, depth + 1)) : Py_NewRef(Py_None);
        case 10: {
            static const char* const SHAPES[] = {"desc_saw", "desc_hold", "desc_tri", "desc_flip",
                                                 "asc_saw",  "asc_hold",  "asc_tri",  "asc_flip"};
            return PyObject_GetAttrString(module, SHAPES[in.byte() % 8]);
        }
        case 11:
            // A number that Python refuses to convert to float.
            return PyComplex_FromDoubles(in.raw(), 1);
        case 12:
            return make("BigFloat", PyFloat_FromDouble(in.raw()));
        default:
            return PyList_New(0);
    }
}

// Members are destroyed in reverse order, so program goes before the info, module, config and
// python it was built from. Info and program are pointers because they can be made only after the
// constructor has written the patch file.
struct Harness {
    Harness() {
        setenv("HOME", "/nonexistent", 1);  // no configuration of the machine's user
        std::string model = "/tmp/tobrelund-fuzz-XXXXXX";
        // mkdtemp() writes the final name over the X's, so it needs the string's own writable
        // buffer.
        if (!mkdtemp(model.data())) std::abort();
        dir = model;
        config.modulesDir = dir;
        FILE* const file = std::fopen((dir + "/feed.py").c_str(), "w");
        if (!file) std::abort();
        std::fputs(PATCH, file);
        std::fclose(file);
        info = std::make_unique<ProgramInfoImpl>(0, dir + "/feed.py", "feed");
        program = std::make_unique<ModuleProgram>(config, module, python, *info);
        // Without a loaded patch no frame would test anything, so the harness stops here.
        if (!*program) std::abort();
    }

    Python python;
    Config config;
    std::string dir;
    const Module module{config};
    std::unique_ptr<ProgramInfoImpl> info;
    std::unique_ptr<ModuleProgram> program;
    NoteContext context;
    Registers registers;
};

// Supplies the shape callback with an empty body; the checks read just the resulting index.
class QuietShape : public EnvShape {
public:
    void shapeChanged() override {}
};

void require(bool ok, const char* what);

// Loads a module whose program.rate is the input's next double, at a host rate from the input.
void fuzzRate(Harness& harness, Bytes& in) {
    const double rate = in.byte() & 1 ? in.raw() : SPECIALS[in.byte() % (sizeof SPECIALS / sizeof *SPECIALS)];
    // Gives host rates from 1000 to 249999.
    const int pcmRate = 1000 + int((in.byte() | in.byte() << 8 | in.byte() << 16) % 249000);
    char body[160];
    // The hexadecimal form carries the double over exactly, and float.fromhex() also reads the
    // "inf" and "nan" that %a prints for the special values, which would not be Python literals.
    std::snprintf(body, sizeof body, "from tobrelund import *\nprogram.rate = float.fromhex('%a')\ndef on(): pass\n",
                  rate);
    FILE* const file = std::fopen((harness.dir + "/rate.py").c_str(), "w");
    if (!file) std::abort();
    std::fputs(body, file);
    std::fclose(file);
    const ProgramInfoImpl info(1, harness.dir + "/rate.py", "rate");
    ModuleProgram program(harness.config, harness.module, harness.python, info);
    // Loading must succeed exactly when the rate lies within the limits, both included. NaN fails
    // both comparisons and so must be refused.
    require(bool(program) == (rate >= ModuleProgram::MIN_RATE && rate <= ModuleProgram::MAX_RATE), "served rate");
    if (!program) return;  // a rate that is not served schedules no frame at all
    // Starting from 0 also rules out a negative offset for frame 0. The last k is the largest int,
    // where an overflow that came out lower would break the order.
    Frames::cursor last = 0;
    for (const int k : {0, 1, 2, 1000, 2147483647}) {
        const Frames::cursor at = Synth::programFrameOffset(k, rate, pcmRate);
        require(at >= last, "frame order");
        last = at;
    }
}

// Aborting is what makes a broken rule count as a failure, both under libFuzzer and when a kept
// input is replayed.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "out of range: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Built once per process, so the interpreter, the loaded patch, the note context and the
    // registers carry over from one input to the next. The shape below is new for each input.
    static Harness harness;
    QuietShape shape;
    Bytes in(data, size);
    // The first byte is only looked at here. If it picks the rate test it is consumed, and the
    // frames use what that test leaves; otherwise it is still there as the first frame's entry
    // count.
    if (size && data[0] % 16 == 15) {
        in.byte();
        fuzzRate(harness, in);
    }
    for (int frame = 0; in.more() && frame < 16; ++frame) {
        harness.program->runTask([&] {
            PyObject* const module = PyImport_AddModule("feed");  // borrowed
            PyObject* const feed = PyList_New(0);
            for (unsigned n = in.byte() % 6; n; --n) {
                const auto& target = TARGETS[in.byte() % TARGET_COUNT];
                PyObject* const value = decode(in, module);
                if (!value) {
                    // A failed decode leaves a Python error pending, which must be cleared before
                    // the next API call; the entry is dropped.
                    PyErr_Clear();
                    continue;
                }
                // The N format gives the reference to value to the tuple, so value is not released
                // here.
                PyObject* const entry = Py_BuildValue("(ssN)", target[0], target[1], value);
                if (entry) PyList_Append(feed, entry);
                // The list holds its own reference to the entry, so this one is released, and a
                // null entry is allowed.
                Py_XDECREF(entry);
            }
            // Replaces the previous frame's list even when the new one is empty, so no assignment
            // is repeated by accident.
            PyObject_SetAttrString(module, "FEED", feed);
            Py_DECREF(feed);
            PyErr_Clear();
        });
        const unsigned when = in.byte();
        // The low seven bits give the first argument, 0 to 127. The top bit decides whether the
        // second is the low three bits or -1: 0x85 gives 5 and 5, 0x05 gives 5 and -1.
        harness.program->fire(when & 0x7f, when & 0x80 ? int(when & 7) : -1, harness.context, harness.registers, shape);
        const Registers& s = harness.registers;
        // The ranges must hold after every frame, even if the patch raised halfway or assigned
        // nothing. A period of 0 is out of range for all three registers.
        require(s.TP() >= 1 && s.TP() <= 4095, "tone period");
        require(s.NP() >= 1 && s.NP() <= 31, "noise period");
        require(s.EP() >= 1 && s.EP() <= 65535, "envelope period");
        require(s.level5() >= 1 && s.level5() <= 31, "level");
        require(shape.shapeIndex() >= 0 && shape.shapeIndex() <= 15, "envelope shape");
    }
    return 0;
}
