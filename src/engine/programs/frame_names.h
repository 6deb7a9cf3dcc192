// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a module program's frames look up, made once at its load so that no
// frame builds a string: the names, the 0 written to envshapechanged, and the
// support module's note, chip and A types as the load found them. Written
// while the program loads, read-only afterwards; the program releases them,
// with its sub-interpreter's lock, before the sub-interpreter ends.

#include <Python.h>

#include <cstdint>

struct FrameNames {
    enum Name : unsigned {
        MODULE,
        NOTE,
        CHIP,
        CHANNEL,
        ON,
        OFF,
        FREQ,
        VELOCITY,
        ONFRAME,
        OFFFRAME,
        ALPHA,
        BETA,
        KEY,
        BEND,
        MOD,
        PRESSURE,
        ENVSHAPE,
        ENVSHAPECHANGED,
        INDEX,
        LEVEL,
        TONEFLAG,
        NOISEFLAG,
        LEVELMODE,
        TONEPERIOD,
        NOISEPERIOD,
        ENVPERIOD,
        SHAPE_8,
        SHAPE_15 = SHAPE_8 + 7,
        GETATTR,
        NAME_COUNT
    };
    static const char* const TEXTS[NAME_COUNT];

    enum Support : unsigned { NOTE_TYPE, CHIP_TYPE, CHANNEL_TYPE, SUPPORT_TYPES };
    struct SupportType {
        PyTypeObject* type = nullptr;  // owned
        unsigned int version = 0;      // its version tag then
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

    // PRECONDITION for the rest: the lock is held with the program's sub-interpreter.
    // The names, with moduleName's; false with the error pending.
    bool make(const char* moduleName);
    // Records object's type as the support type which, giving object a dictionary of its own first.
    void recordSupportType(Support which, PyObject* object);
    void release();

    PyObject* names[NAME_COUNT] = {};  // owned references
    PyObject* zero = nullptr;          // owned
    SupportType support[SUPPORT_TYPES];
};
