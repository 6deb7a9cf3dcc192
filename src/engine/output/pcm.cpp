// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/pcm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/kernels.h"

namespace {

// After the rate is checked, so that a refused rate builds no table.
std::shared_ptr<const MinBLEPTable> tableAt(const Config& config, int pcmRate,
                                            std::shared_ptr<const MinBLEPTable> table) {
    PCM::checkRate(config, pcmRate);
    return table ? std::move(table) : MinBLEPTable::shared(config);
}

}  // namespace

// Every host frame must need at least one new naive sample, so that each block
// has a last naive sample whose step bounds the block's frames. Below the
// lowest rate the pass band ends under 450 Hz, below most notes' pitch: no
// host plays there, and refusing it keeps such rates out of the untried.
void PCM::checkRate(const Config& config, int pcmRate) {
    const float naiveRate = config.naiveRate();
    if (!PCM::servesRate(config, pcmRate)) {
        throw UnsupportedRate("Host rate " + std::to_string(pcmRate) + " Hz is not between " +
                              std::to_string(PCM::LOWEST_RATE) + " Hz and the naive rate " +
                              std::to_string(long(naiveRate)) + " Hz");
    }
}

PCM::PCM(const Config& config, Registers& registers, Node<float>& naive, int pcmRate,
         std::shared_ptr<const MinBLEPTable> table)
    : PCM(config, registers, naive, nullptr, pcmRate, std::move(table)) {}

PCM::PCM(const Config& config, Registers& registers, RunNode<float>& naive, int pcmRate,
         std::shared_ptr<const MinBLEPTable> table)
    : PCM(config, registers, naive, &naive, pcmRate, std::move(table)) {}

PCM::PCM(const Config& config, Registers& registers, Node<float>& naive, RunNode<float>* runNaive, int pcmRate,
         std::shared_ptr<const MinBLEPTable> table)
    : Node<float>("PCM", registers),
      _minBLEPs(tableAt(config, pcmRate, std::move(table)), config, pcmRate),
      _paster(_minBLEPs),
      _naive(naive),
      _runNaive(runNaive),
      _stepAmps("_stepAmps", 0),
      _stepAt("_stepAt", 0),
      _stepLandings("_stepLandings", 0),
      _pcm("_pcm", 0),
      _overflowAt(0),
      _overflowCount(0),
      _dc(0),
      _framesPerPiece(std::max(sizex(1), sizex(double(CATCH_UP_STEP) * _minBLEPs.ratio()))) {}

PCM::~PCM() = default;

void PCM::startImpl() {
    _overflowAt = 0;
    _overflowCount = 0;
    _dc = 0;
}

void PCM::renderImpl() { renderPieces(_buf.limit(), _buf.begin(0)); }

sizex PCM::renderInto(Frames::cursor newCursor, float* out) {
    if (newCursor <= _cursor) return 0;
    // As Node::step: cut to 32 bits, the count would render the wrong span.
    if (newCursor - _cursor > Frames::cursor(SIZEX_NEG)) throw std::length_error("PCM: step too long");
    const auto pcmCount = sizex(newCursor - _cursor);
    renderPieces(pcmCount, out);
    _cursor = newCursor;
    return pcmCount;
}

void PCM::renderPieces(sizex pcmCount, float* out) {
    // In pieces of at most about CATCH_UP_STEP naive samples, so that the
    // chain's buffers stay that short whatever the block length and rate.
    for (sizex done = 0; done < pcmCount;) {
        const sizex n = std::min(pcmCount - done, _framesPerPiece);
        renderPiece(_cursor + done, n, out + done);
        done += n;
    }
}

sizex PCM::listSteps(Frames::cursor naiveTo, sizex& naiveCount) {
    if (_runNaive && _runNaive->runsPay()) {
        const Runs<float>& runs = _runNaive->renderRuns(naiveTo);
        naiveCount = runs.length();
        // Room for every naive sample, so that warm-up grows it for any signal.
        _stepAmps.setLimit(naiveCount);
        _stepAt.setLimit(naiveCount);
        _stepLandings.setLimit(2 * naiveCount);
        if (!naiveCount) return 0;
        // Within a run every difference is 0; at its start it is the one the samples would give.
        const sizex steps =
            kernels::listRunSteps(runs.values(), runs.ats(), _dc, _stepAmps.begin(0), _stepAt.begin(0), runs.count());
        _dc = runs.last();
        return steps;
    }
    const View<float> naive = _naive.renderNew(naiveTo);
    naiveCount = naive.limit();
    // The backward differences and the search for the non-zero ones in one
    // forward pass: the first one is taken from the last naive level of the
    // previous piece.
    _stepAmps.setLimit(naiveCount);
    _stepAt.setLimit(naiveCount);
    _stepLandings.setLimit(2 * naiveCount);
    const sizex steps = kernels::listSteps(naive.begin(0), _dc, _stepAmps.begin(0), _stepAt.begin(0), naiveCount);
    // From the signal itself, not the running sum of the differences, so float
    // rounding does not accumulate across pieces.
    if (naiveCount) _dc = naive.at(naiveCount - 1);
    return steps;
}

void PCM::renderPiece(Frames::cursor pcmRef, sizex pcmCount, float* out) {
    const Frames::cursor naiveRef = _naive.cursor();
    const float dc = _dc;
    sizex naiveCount;
    const sizex steps = listSteps(_paster.getNaiveCursor(pcmRef + pcmCount), naiveCount);
    // The last naive sample's step ends last. The lower bounds only matter if a
    // piece ever brought no naive sample: then it comes from the overflow and the DC.
    sizex pcmLimit = naiveCount ? _paster.pcmCountWithOverflow(pcmRef, naiveRef + naiveCount - 1) : 0;
    if (pcmLimit < pcmCount) pcmLimit = pcmCount;
    if (pcmLimit < _overflowCount) pcmLimit = _overflowCount;

    // The piece's frames start where the carried ones are; the paster writes a
    // little past the end. Carried frames that would leave too little room go
    // back to the front first, so the buffer grows only as it did when they
    // were always moved there.
    if (_overflowAt + pcmLimit + Paster::SLACK > _pcm.capacity()) {
        _pcm.fill(0, _overflowCount, _pcm.begin(_overflowAt));
        _overflowAt = 0;
    }
    _pcm.setLimit(_overflowAt + pcmLimit, Paster::SLACK);
    const View<float> piece = _pcm.part(_overflowAt, pcmLimit);
    _paster.pasteSteps(_stepAmps.begin(0), _stepAt.begin(0), steps, naiveRef, pcmRef, piece, _overflowCount, dc,
                       _stepLandings.begin(0));
    std::memcpy(out, piece.begin(0), pcmCount * sizeof(float));
    _overflowCount = pcmLimit - pcmCount;
    _overflowAt += pcmCount;
}
