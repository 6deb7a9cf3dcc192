// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The emulated channel's registers, as the chip's nodes read them, with their
// clamping setters, and the envelope shape interface. The note that plays on
// them (its timing, the channel's controllers, the ports) is the block loop's,
// not the chip's. Used only inside the host's calls into one instance
// (activation and the audio block loop), never concurrently; nothing here
// allocates or locks.
//
// The register map: the YM2149's 14 sound registers as the one channel (A)
// that an instance emulates uses them. A period of 0 is clamped to 1 here.
//
//   R0, R1    tone period A: fine 8, coarse 4 bits   TP, 1 to 4095
//   R2 to R5  tone periods B and C                   not emulated
//   R6        noise period: 5 bits                   NP, 1 to 31
//   R7        mixer: tone and noise enables          toneFlag, noiseFlag (true
//             (active low on the chip), I/O          for on); B, C and the I/O
//             directions                             directions not emulated
//   R8        level A: fixed level, 4 bits           level4, 0 to 15, played on
//                                                    the 32-step DAC as level5
//                                                    = 2 * level4 + 1
//             and the mode bit M: the envelope       levelMode
//             plays the level
//   R9, R10   levels B and C                         not emulated
//   R11, R12  envelope period: fine, coarse 8 bits   EP, 1 to 65535
//   R13       envelope shape: CONT, ATT, ALT, HOLD   EnvShape, 0 to 15; every
//                                                    write restarts the envelope
//
// R14 and R15 are the chip's I/O ports, not its sound: none here.

#include "util/bounds.h"

class EnvShape {
public:
    static const Bounds<int> SHAPE_BOUNDS;

    EnvShape() = default;
    virtual void shapeChanged() = 0;
    virtual ~EnvShape() = default;

    int shapeIndex() const { return _shapeIndex; }
    // Clamps and always notifies, so rewriting the same code restarts the envelope.
    void changeShape(int shape) {
        _shapeIndex = SHAPE_BOUNDS.clamp(shape);
        shapeChanged();
    }
    // The code the shape plays as, 8 to 15: codes with the continue bit clear
    // play as 9 or, with the attack bit, as 15.
    int playedShapeIndex() const { return _shapeIndex & 8 ? _shapeIndex : _shapeIndex & 4 ? 15 : 9; }
    // Name of the shape it plays as.
    const char* envShapeName() const;

private:
    int _shapeIndex = SHAPE_BOUNDS.min();
};

// R0 to R12 as above; the shape (R13) is the envelope's, through EnvShape.
class Registers {
public:
    static const Bounds<int> TP_BOUNDS;
    static const Bounds<int> NP_BOUNDS;
    static const Bounds<int> EP_BOUNDS;
    static const Bounds<int> LEVEL4_BOUNDS;

    // The chip's quietest state: both sources off, the fixed level 0.
    void quiet();

    // The nodes hold these references, and read through them at each render.
    const int& TP() const { return _tonePeriod; }
    const int& NP() const { return _noisePeriod; }
    const int& EP() const { return _envPeriod; }
    void setTP(int TP) { _tonePeriod = TP_BOUNDS.clamp(TP); }
    void setNP(int NP) { _noisePeriod = NP_BOUNDS.clamp(NP); }
    void setEP(int EP) { _envPeriod = EP_BOUNDS.clamp(EP); }
    void setLevel4(int level4) { _level4 = LEVEL4_BOUNDS.clamp(level4); }
    int level5() const { return 2 * _level4 + 1; }

    const bool& toneFlag() const { return _toneFlag; }
    const bool& noiseFlag() const { return _noiseFlag; }
    const bool& levelMode() const { return _levelMode; }
    void setToneFlag(bool b) { _toneFlag = b; }
    void setNoiseFlag(bool b) { _noiseFlag = b; }
    void setLevelMode(bool b) { _levelMode = b; }

    // The registers as one value, to compare and put back whole.
    struct Values {
        int TP, NP, EP, level4;
        bool toneFlag, noiseFlag, levelMode;
        bool operator==(const Values&) const = default;
    };
    Values values() const {
        return {_tonePeriod, _noisePeriod, _envPeriod, _level4, _toneFlag, _noiseFlag, _levelMode};
    }
    // PRECONDITION: values that values() gave, so within bounds.
    void setValues(const Values& v) {
        _tonePeriod = v.TP;
        _noisePeriod = v.NP;
        _envPeriod = v.EP;
        _level4 = v.level4;
        _toneFlag = v.toneFlag;
        _noiseFlag = v.noiseFlag;
        _levelMode = v.levelMode;
    }

private:
    int _tonePeriod = TP_BOUNDS.min();
    int _noisePeriod = NP_BOUNDS.min();
    int _envPeriod = EP_BOUNDS.min();
    int _level4 = LEVEL4_BOUNDS.min();
    bool _toneFlag = false;
    bool _noiseFlag = false;
    bool _levelMode = false;
};
