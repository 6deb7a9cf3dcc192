// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program that plays where no module's does.

#include "chip/registers.h"
#include "config/config.h"
#include "programs/program.h"

// The built-in patch: a square at the note's pitch (bent at every frame), level
// 13, silenced at the first frame after the note-off. Stateless, so one instance
// serves every slot; its frames run inline on the audio thread.
class DefaultProgram : public Program {
public:
    explicit DefaultProgram(const Config& config);
    ~DefaultProgram() override;

    float rate() const override { return 50; }
    void fire(int noteFrame, int offFrameOrNeg, const NoteContext& context, Registers& registers,
              EnvShape& envShape) override;

private:
    const float _scale;  // tone period = _scale / frequency
};
