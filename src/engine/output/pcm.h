// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The last node of the chain and the only one that counts host frames: pulls
// the naive signal and pastes a scaled minBLEP at every change of it. What
// crosses block boundaries is kept here: the overflow (frames past the block
// end that steps already reach) and the DC (the block's last naive level).
// Built on the thread that instantiates (allocates; it takes the library's
// minBLEP table, which serves every host rate); renders on the audio thread,
// allocating only in a block longer than any before.

#include <memory>
#include <stdexcept>

#include "config/config.h"
#include "chip/node.h"
#include "output/minbleps.h"
#include "output/paster.h"

// A host rate the PCM node does not serve: below LOWEST_RATE, or not below the naive rate.
class UnsupportedRate : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class PCM : public Node<float> {
public:
    static constexpr int LOWEST_RATE = 1000;
    // Whether the node serves a host at rate, as the host tells it, before any rounding.
    static bool servesRate(const Config& config, double rate) {
        return rate >= LOWEST_RATE && rate < double(config.naiveRate());
    }
    // Throws UnsupportedRate unless servesRate(config, pcmRate): before anything is built for such a host.
    static void checkRate(const Config& config, int pcmRate);

    // Throws UnsupportedRate unless LOWEST_RATE <= pcmRate < config.naiveRate().
    // Without a table, takes MinBLEPTable::shared's.
    PCM(const Config& config, Registers& registers, Node<float>& naive, int pcmRate,
        std::shared_ptr<const MinBLEPTable> table = nullptr);
    // A naive node that hands on runs is pulled as runs: the steps come from
    // its changes, the same ones its samples would give, at a cost per change.
    PCM(const Config& config, Registers& registers, RunNode<float>& naive, int pcmRate,
        std::shared_ptr<const MinBLEPTable> table = nullptr);
    ~PCM() override;

    const MinBLEPs& minBLEPs() const { return _minBLEPs; }
    // As renderNew, but the frames go straight into out (newCursor - cursor() of them, returned), sparing the
    // node's own block and a copy; the node's block is left as it was.
    sizex renderInto(Frames::cursor newCursor, float* out);

protected:
    void startImpl() override;
    void renderImpl() override;

private:
    const MinBLEPs _minBLEPs;
    const Paster _paster;
    Node<float>& _naive;
    RunNode<float>* const _runNaive;  // _naive, when it hands on runs
    // The changes of the piece's naive signal: heights, and indexes from its first naive sample.
    Buffer<float> _stepAmps;
    Buffer<int> _stepAt;
    Buffer<int> _stepLandings;  // the paster's room
    Buffer<float> _pcm;
    // Invariant between blocks: the _overflowCount frames of _pcm from _overflowAt
    // on hold the complete contributions, DC included, of every step so far to
    // the frames after the last rendered one. They move on through _pcm piece by
    // piece, and back to its front only when the next piece would not fit.
    sizex _overflowAt;
    sizex _overflowCount;
    float _dc;
    const sizex _framesPerPiece;

    PCM(const Config& config, Registers& registers, Node<float>& naive, RunNode<float>* runNaive, int pcmRate,
        std::shared_ptr<const MinBLEPTable> table);
    // Renders the pcmCount frames from the cursor on into out, piece by piece.
    void renderPieces(sizex pcmCount, float* out);
    // Renders the pcmCount frames from pcmRef into out.
    void renderPiece(Frames::cursor pcmRef, sizex pcmCount, float* out);
    // Pulls the piece's naive signal up to naiveTo and lists its steps into
    // _stepAmps and _stepAt; returns how many, with the naive sample count.
    sizex listSteps(Frames::cursor naiveTo, sizex& naiveCount);
};
