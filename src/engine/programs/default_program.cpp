#include "programs/default_program.h"

#include <cmath>

#include "util/logqueue.h"

TOBRELUND_LOGGER("program");

DefaultProgram::DefaultProgram(const Config& config)
    : Program(config), _scale(config._nominalClock / float(sizex(2 * config.YM2149_ATOM_SIZE))) {}

DefaultProgram::~DefaultProgram() { TOBRELUND_DEBUG("Deleting a DefaultProgram."); }

void DefaultProgram::fire(int noteFrame, int offFrameOrNeg, State& state, EnvShape&) {
    if (!noteFrame) {
        state.setToneFlag(true);
        state.setNoiseFlag(false);
        state.setLevelMode(false);
        state.setLevel4(13);
    }
    // At every frame, so that the note follows the pitch bend; unbent, the same period every time.
    const float bent = state.bend() ? std::pow(2.0f, float(state.bend() / 12)) : 1.0f;
    state.setTP(int(std::round(_scale / (freq(state.midiNote()) * bent))));
    if (!offFrameOrNeg) state.setToneFlag(false);
}
