#pragma once
// The tuning constants and installation settings that every subsystem reads.
// One library-wide instance, built while the library loads and read-only
// afterwards; consumers take it by constant reference.

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "util/buf.h"
#include "util/util.h"

class Python;
typedef struct _object PyObject;

class Config {
public:
    static const Log LOG;

    // Defaults only: unique ID 0, modules in .tobrelund under the home directory.
    Config();
    // Defaults, then the user configuration script run in a sub-interpreter.
    explicit Config(const Python& python);

    float naiveRate() const;
    int evenEmpiricalOrder() const { return evenEmpiricalOrder(_transition); }
    double cutoff() const { return cutoff(_stopband, _transition); }

    static int evenEmpiricalOrder(double transition);
    static double cutoff(double stopband, double transition);

    const sizex YM2149_ATOM_SIZE = 8;  // chip clock cycles per chip atom
    std::uint64_t _UniqueID = 0;
    const sizex _atomSize = 1;  // naive samples per chip atom
    const int _refMidiNote = 69;
    const float _refFreq = 440;
    const int _semitones = 12;
    const float _nominalClock = 2000000;
    const double _transition = .1;  // fractions of the host rate
    const double _stopband = 0;
    const double _rcepsAddBeforeLog = 1e-50;
    const sizex _minBLEPCount = 1000;
    const float _maxAmp = .5;
    const int _alphaCC = 80;
    const int _betaCC = 81;
    boost::filesystem::path _modulesDir;
    bool _dcBlock = false;  // the DC-blocking output stage; off keeps the chip's raw levels
    // Applied to the output after the DC stage; 0 leaves every sample as it is.
    double _gainDB = 0;
    static constexpr Bounds<double> GAIN_BOUNDS_DB{-60, 24};
    // Whether _modulesDir is the user's choice rather than the default.
    bool _modulesDirFromUser = false;

private:
    void readUserConfiguration();
    // PRECONDITION for both: the lock is held; globals is the configuration's namespace.
    void readLogLevel(PyObject* globals);
    void readGain(PyObject* globals);
};
