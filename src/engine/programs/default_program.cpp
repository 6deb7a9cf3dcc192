// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/default_program.h"

#include <cmath>

#include "util/logqueue.h"

TOBRELUND_LOGGER("program");

DefaultProgram::DefaultProgram(const Config& config)
    : Program(config), _scale(config.nominalClock / float(sizex(2 * config.YM2149_ATOM_SIZE))) {}

DefaultProgram::~DefaultProgram() { TOBRELUND_DEBUG("Deleting a DefaultProgram."); }

void DefaultProgram::fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
                          EnvShape&) {
    if (!noteFrame) {
        registers.setToneFlag(true);
        registers.setNoiseFlag(false);
        registers.setLevelMode(false);
        registers.setLevel4(13);
    }
    // At every frame, so that the note follows the pitch bend; unbent, the same period every time.
    const float bent = context.bend() != 0.0 ? std::pow(2.0f, float(context.bend() / 12)) : 1.0f;
    registers.setTP(int(std::round(_scale / (freq(context.midiNote()) * bent))));
    if (!offFrameOrNeg) registers.setToneFlag(false);
}
