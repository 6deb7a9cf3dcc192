// SPDX-License-Identifier: GPL-2.0-or-later
#include "render.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

#include "progress.h"
#include "stop_signals.h"

namespace {

// Plays scores through plug-in instances block by block, mixes the results and writes them to a
// file. For each block, render lets every Player fill its own buffers, adds these to the mix and
// writes it, while a Player cuts the block wherever the host must change a program or port. The
// scores must be sorted first, since each Player moves through its events once and never goes
// back. A signal only sets the flag here, which render tests between blocks, so a block once begun
// is finished.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// The offset counts frames from the start of the run_synth call, not of the block or score. The
// default case turns any kind it does not know into a pitch bend, so program and port events must
// be kept out by the caller.
snd_seq_event_t toSeqEvent(const ScoreEvent& e, unsigned long offset) {
    snd_seq_event_t s;
    std::memset(&s, 0, sizeof s);
    s.time.tick = unsigned(offset);
    switch (e.kind) {
        case ScoreEvent::NOTE_ON:
        case ScoreEvent::NOTE_OFF:
        case ScoreEvent::KEY_PRESSURE:
            s.type = e.kind == ScoreEvent::NOTE_ON    ? SND_SEQ_EVENT_NOTEON
                     : e.kind == ScoreEvent::NOTE_OFF ? SND_SEQ_EVENT_NOTEOFF
                                                      : SND_SEQ_EVENT_KEYPRESS;
            s.data.note.channel = (unsigned char)e.channel;
            s.data.note.note = (unsigned char)e.note;
            s.data.note.velocity = (unsigned char)e.velocity;
            break;
        default:
            s.type = e.kind == ScoreEvent::CONTROL            ? SND_SEQ_EVENT_CONTROLLER
                     : e.kind == ScoreEvent::CHANNEL_PRESSURE ? SND_SEQ_EVENT_CHANPRESS
                                                              : SND_SEQ_EVENT_PITCHBEND;
            s.data.control.channel = (unsigned char)e.channel;
            s.data.control.param = unsigned(e.controller);
            s.data.control.value = e.value;
            break;
    }
    return s;
}

}  // namespace

// With no tail, a last event at frame 1000 gives 1001 frames, as frame 1000 itself must be
// rendered. An empty score with no tail gives 0.
uint64_t renderLength(const Score& score, uint64_t tailFrames) {
    return score.endFrame() + std::max<uint64_t>(tailFrames, score.events().empty() ? 0 : 1);
}

bool interrupted() { return stopRequested; }

void stopOnSignals() { onStopSignals(requestStop); }

namespace {

// One voice's way through the score, block by block, into a buffer of its own.
class Player {
public:
    Player(const Voice& voice, unsigned long maxBlock) : _voice(voice) {
        // Room for every event at once, so that filling the list during play never allocates.
        _seq.reserve(voice.score.events().size());
        for (unsigned c = 0; c < voice.instance.channels(); ++c) {
            _played.emplace_back(maxBlock);
            // These pointers outlast the growth of _played, because moving a vector keeps its heap
            // buffer.
            _channels.push_back(_played.back().data());
        }
    }

    // Plays frames block to end (at most maxBlock of them) into played().
    void play(uint64_t block, uint64_t end) {
        const auto& events = _voice.score.events();
        PluginInstance& instance = _voice.instance;
        uint64_t pos = block;
        // Each pass runs up to the next host change or the block's end. For a block from 256 to
        // 512 with a program change at 300 and a note at 310, the first pass runs 44 frames; the
        // second selects the program, then runs 212 frames with the note at offset 10.
        while (pos < end) {
            for (; _next < events.size() && events[_next].frame == pos && events[_next].byHost(); ++_next) {
                const ScoreEvent& e = events[_next];
                if (e.kind == ScoreEvent::PROGRAM) instance.selectProgram(e.bank, e.program);
                else instance.setControl(e.port, e.portValue);
            }
            // The host's changes sort first at their frame, so one met here lies beyond pos.
            uint64_t stop = end;
            _seq.clear();
            for (; _next < events.size() && events[_next].frame < end; ++_next) {
                const ScoreEvent& e = events[_next];
                if (e.byHost()) {
                    stop = e.frame;
                    break;
                }
                _seq.push_back(toSeqEvent(e, static_cast<unsigned long>(e.frame - pos)));
            }
            const auto frames = static_cast<unsigned long>(stop - pos);
            instance.run(frames, _seq.data(), _seq.size());
            // The instance writes from the start of its buffers on every run, so each piece is
            // copied to its place in the block before the next run overwrites it.
            for (unsigned c = 0; c < _played.size(); ++c)
                std::copy_n(instance.output(c), frames, _played[c].begin() + long(pos - block));
            pos = stop;
        }
        if (_voice.stem) _voice.stem->write(_channels, static_cast<unsigned long>(end - block));
    }

    const std::vector<std::vector<float>>& played() const { return _played; }

private:
    const Voice& _voice;
    size_t _next = 0;
    std::vector<snd_seq_event_t> _seq;
    std::vector<std::vector<float>> _played;
    std::vector<const float*> _channels;
};

}  // namespace

// Needs at least one voice, as the first sets the number of channels, and a block size above zero
// that is no larger than the instances' maxBlock.
uint64_t render(const std::vector<Voice>& voices, const RenderSettings& settings, AudioFile& out) {
    const uint64_t total = settings.totalFrames;
    std::vector<Player> players;
    players.reserve(voices.size());
    for (const Voice& v : voices) players.emplace_back(v, settings.block);
    std::vector<std::vector<float>> mix(voices.front().instance.channels(), std::vector<float>(settings.block));
    std::vector<const float*> channels;
    for (const auto& m : mix) channels.push_back(m.data());

    Progress progress(total, settings.progress);
    uint64_t block = 0;
    for (; block < total && !stopRequested; block += settings.block) {
        const uint64_t end = std::min(total, block + settings.block);
        const auto frames = static_cast<unsigned long>(end - block);
        // The voices are added to the mix, so the previous block must be cleared first.
        for (auto& m : mix) std::fill_n(m.begin(), frames, 0.0f);
        for (Player& p : players) {
            p.play(block, end);
            for (size_t c = 0; c < mix.size(); ++c)
                for (unsigned long f = 0; f < frames; ++f) mix[c][f] += p.played()[c][f];
        }
        out.write(channels, frames);
        progress.update(end);
    }
    // The counter goes up by whole blocks: 1000 frames in blocks of 256 leave it at 1024, though
    // the last block held only 232. After an interruption it already equals the frames written.
    return std::min(block, total);
}
