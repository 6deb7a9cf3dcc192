// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a frame's patch assigned on A and chip that the synthesiser never reads:
// a misspelt or invented register (A.volume, A.tonefalg) would otherwise leave
// the note silent without a word. Each such name is reported once per program,
// with the closest register when one is close. Also checks that chip.envshape
// holds one of the eight shapes before its index reaches the shape register.
//
// One per program; used on the audio thread after a frame's Python has run,
// with the lock held with the program's sub-interpreter. Allocates nothing of
// its own. A frame whose objects kept their number of attributes costs two size
// reads: the attributes are walked only when they grew.

#include <Python.h>

#include <array>
#include <cstddef>

class RegisterNames {
public:
    // program names the lines and must outlive this object.
    explicit RegisterNames(const char* program) : _program(program) {}
    RegisterNames(const RegisterNames&) = delete;
    RegisterNames& operator=(const RegisterNames&) = delete;

    // Reports the names new on channel (A) or chip, either of which may be null.
    void check(PyObject* channel, PyObject* chip);
    // The shape register's value for shape, chip.envshape, whose index attribute is index (or null):
    // false, reported once, when shape is not one of the eight shapes.
    bool shapeIndex(PyObject* shape, PyObject* index, int& value);

    enum Owner : unsigned { CHANNEL, CHIP, OWNERS };

private:
    void check(Owner owner, PyObject* object);
    // Remembers name; false when it was reported already (or no more can be remembered).
    bool firstTime(Owner owner, PyObject* name);

    const char* const _program;
    std::array<Py_ssize_t, OWNERS> _sizes{};  // the attribute counts last walked
    // Hashes of the names reported: enough for any patch worth playing; past them, silence.
    static constexpr std::size_t REMEMBERED = 16;
    std::array<Py_uhash_t, REMEMBERED> _reported{};
    std::size_t _reportedCount = 0;
    bool _shapeReported = false;
};

// The register closest to name (a misspelling, another case, a word a musician
// would use), written "A.level", or null when none is close; owner's own
// registers win a tie.
const char* closestRegister(RegisterNames::Owner owner, const char* name);
