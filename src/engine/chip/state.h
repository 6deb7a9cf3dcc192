#pragma once
// The emulated channel's register file and the timing of the sounding note,
// and the envelope shape interface. Used only inside
// the host's calls into one instance (activation and the audio block loop),
// never concurrently; nothing here allocates or locks.

#include "config/config.h"
#include "util/cursor.h"
#include "util/util.h"

class EnvShape;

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

class State {
public:
    static const Log LOG;
    static const Bounds<int> TP_BOUNDS;
    static const Bounds<int> NP_BOUNDS;
    static const Bounds<int> EP_BOUNDS;
    static const Bounds<int> LEVEL4_BOUNDS;

    explicit State(const Config& config);

    void reset() {
        _onOrMax = Frames::CURSOR_MAX;
        _offOrMax = Frames::CURSOR_MAX;
    }
    void noteOn(Frames::cursor cursor, int midiNote, int velocity);
    void noteOff(Frames::cursor cursor, int midiNote);
    // The note ends at once, without release frames, and the chip goes quiet.
    void soundOff();
    // The chip's quietest state: both sources off, the fixed level 0.
    void quiet();
    // The sounding note's next frame, counted from its note-on, and from its note-off (or -1 while held).
    int noteFrame() const { return _programEventIndex; }
    int offFrameOrNeg() const {
        return _offOrMax == Frames::CURSOR_MAX ? -1 : _programEventIndex - _offEventIndex;
    }
    // The next frame ran.
    void frameDone() { ++_programEventIndex; }

    // The control ports' values as the next frame sees them: -1 to 1, 0 for a port not connected.
    void setControls(const float* alpha, const float* beta) {
        _alpha = control(alpha);
        _beta = control(beta);
    }
    double alpha() const { return _alpha; }
    double beta() const { return _beta; }
    // The host block the next frames run in: a frame longer than it makes its block late.
    void setHostBlock(Frames::cursor frames, int pcmRate) { _blockSeconds = double(frames) / pcmRate; }
    double blockSeconds() const { return _blockSeconds; }

    int midiNote() const { return _midiNote; }
    // The channel's controllers as the next frame sees them: bend in semitones, modulation and pressure 0 to 1.
    double bend() const { return _bend; }
    double mod() const { return _mod; }
    double pressure() const { return _pressure; }
    void setBend(double semitones) { _bend = semitones; }
    void setMod(double mod) { _mod = mod; }
    void setPressure(double pressure) { _pressure = pressure; }
    int velocity() const { return _velocity; }
    Frames::cursor onOrMax() const { return _onOrMax; }
    int programEventIndex() const { return _programEventIndex; }

    const int& TP() const { return _TP; }
    const int& NP() const { return _NP; }
    const int& EP() const { return _EP; }
    void setTP(int TP) { _TP = TP_BOUNDS.clamp(TP); }
    void setNP(int NP) { _NP = NP_BOUNDS.clamp(NP); }
    void setEP(int EP) { _EP = EP_BOUNDS.clamp(EP); }
    void setLevel4(int level4) { _level4 = LEVEL4_BOUNDS.clamp(level4); }
    int level5() const { return 2 * _level4 + 1; }

    // The register file as one value, to compare and put back whole.
    struct Registers {
        int TP, NP, EP, level4;
        bool toneFlag, noiseFlag, levelMode;
        bool operator==(const Registers&) const = default;
    };
    Registers registers() const { return {_TP, _NP, _EP, _level4, _toneFlag, _noiseFlag, _levelMode}; }
    // PRECONDITION: values that registers() gave, so within bounds.
    void setRegisters(const Registers& r) {
        _TP = r.TP;
        _NP = r.NP;
        _EP = r.EP;
        _level4 = r.level4;
        _toneFlag = r.toneFlag;
        _noiseFlag = r.noiseFlag;
        _levelMode = r.levelMode;
    }

    const bool& toneFlag() const { return _toneFlag; }
    const bool& noiseFlag() const { return _noiseFlag; }
    const bool& levelMode() const { return _levelMode; }
    void setToneFlag(bool b) { _toneFlag = b; }
    void setNoiseFlag(bool b) { _noiseFlag = b; }
    void setLevelMode(bool b) { _levelMode = b; }

private:
    static double control(const float* port) {
        if (!port || !(*port == *port)) return 0;  // unconnected, or NaN from the host
        return *port < -1 ? -1 : *port > 1 ? 1 : *port;
    }

    const Config& _config;
    double _alpha = 0;
    double _beta = 0;
    double _bend = 0;
    double _mod = 0;
    double _pressure = 0;
    double _blockSeconds = 0;  // none known yet
    Frames::cursor _onOrMax = Frames::CURSOR_MAX;
    Frames::cursor _offOrMax = Frames::CURSOR_MAX;
    int _midiNote = 0;
    int _velocity = 0;
    int _programEventIndex = 0;
    int _offEventIndex = 0;
    int _TP;
    int _NP;
    int _EP;
    int _level4;
    bool _toneFlag = false;
    bool _noiseFlag = false;
    bool _levelMode = false;
};
