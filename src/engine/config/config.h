// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The tuning constants and installation settings that every subsystem reads.
// One library-wide instance, built while the library loads and read-only
// afterwards; consumers take it by constant reference.

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "util/bounds.h"
#include "util/buf.h"
#include "util/log.h"

class Python;
typedef struct _object PyObject;  // NOLINT(bugprone-reserved-identifier): Python's own name, declared ahead

// Where a front end looks for the configuration file libtobrelund.py: the
// directories of an environment variable, and the fallbacks, the user's ~/.dssi
// and the folder the plug-in was loaded from. Each plug-in format has its own.
struct ConfigSearch {
    const char* pathVariable;  // a search path, directories separated as in PATH
    // Whether a set variable is the whole search (the DSSI convention) rather than its first part.
    bool variableOnly;
    // Whether the plug-in's own folder comes before ~/.dssi among the fallbacks.
    bool libraryDirFirst;

    static const ConfigSearch DSSI;
    static const ConfigSearch LV2;
};
// Constants, so that a front end's static library may use them whatever the order of static construction.
// DSSI_PATH when set, else ~/.dssi, then the plug-in's folder.
inline constexpr ConfigSearch ConfigSearch::DSSI{"DSSI_PATH", true, false};
// LV2_PATH's directories, then the bundle, then ~/.dssi, so that one file serves both.
inline constexpr ConfigSearch ConfigSearch::LV2{"LV2_PATH", false, true};

class Config {
public:
    static const Log LOG;

    // Defaults only: unique ID 0, modules in .tobrelund under the home directory.
    Config();
    // Defaults, then the user configuration script run in a sub-interpreter.
    explicit Config(const Python& python, const ConfigSearch& search = ConfigSearch::DSSI);

    float naiveRate() const;
    int evenEmpiricalOrder() const { return evenEmpiricalOrder(transition); }
    double cutoff() const { return cutoff(stopband, transition); }

    static int evenEmpiricalOrder(double transition);
    static double cutoff(double stopband, double transition);

    const sizex YM2149_ATOM_SIZE = 8;  // chip clock cycles per chip atom
    std::uint64_t uniqueId = 0;
    const sizex atomSize = 1;  // naive samples per chip atom
    const int refMidiNote = 69;
    const float refFreq = 440;
    const int semitones = 12;
    const float nominalClock = 2000000;
    const double transition = .1;  // fractions of the host rate
    const double stopband = 0;
    const double rcepsAddBeforeLog = 1e-50;
    const sizex minBLEPCount = 1000;
    const float maxAmp = .5;
    const int alphaCC = 80;
    const int betaCC = 81;
    boost::filesystem::path modulesDir;
    bool dcBlock = false;  // the DC-blocking output stage; off keeps the chip's raw levels
    // Applied to the output after the DC stage; 0 leaves every sample as it is.
    double gainDB = 0;
    static constexpr Bounds<double> GAIN_BOUNDS_DB{-60, 24};
    // Whether modulesDir is the user's choice rather than the default.
    bool modulesDirFromUser = false;

private:
    void readUserConfiguration(const ConfigSearch& search);
    // PRECONDITION for both: the lock is held; globals is the configuration's namespace.
    void readLogLevel(PyObject* globals);
    void readGain(PyObject* globals);
};
