// SPDX-License-Identifier: GPL-2.0-or-later
// Frames that fall inside a block change the chip at their own frame, however
// the host cuts its blocks: the block loop runs them before the render reaches
// them and stops the render only where one changed something.
#include <algorithm>
#include <cmath>
#include <vector>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "engine/py/fixture.h"
#include "synth.h"

namespace {

constexpr int RATE = 44100;
constexpr size_t FRAMES = 6000;
constexpr Frames::cursor OFF_AT = 3001;  // a note-off inside a block, between two frames

// The patch's frames, 1000 a second (one every 44.1 host frames): the tone period every 5th frame,
// the level at 20, the envelope from 30 with its shape written again at 47 (a restart, and nothing else changes there),
// and a release that changes the level once. Every other frame writes what is there already.
std::vector<float> render(const Module& module, const ProgramInfos& infos, const Config& config, size_t block) {
    std::vector<float> out(FRAMES);
    Synth synth(config, module, testPython(), infos, RATE);
    synth.start();
    synth.selectProgram(0, 0);
    Event on{0, Event::NOTE_ON, 69, 100};
    Event off{0, Event::NOTE_OFF, 69, 0};
    for (size_t at = 0; at < FRAMES; at += block) {
        const size_t n = std::min(block, FRAMES - at);
        synth.connectPort(Synth::AUDIO_OUT, out.data() + at);
        if (at == 0) {
            synth.run(Frames::cursor(n), &on, 1);
        } else if (at <= OFF_AT && OFF_AT < at + n) {
            off.frame = int(OFF_AT - at);
            synth.run(Frames::cursor(n), &off, 1);
        } else {
            synth.run(Frames::cursor(n), nullptr, 0);
        }
    }
    return out;
}

TEST(FramesInBlocks, ChangeTheChipAtTheirOwnFrameWhateverTheBlockLength) {
    testing::internal::CaptureStderr();
    TempDir dir;
    Config config;
    config.modulesDir = dir.path();
    dir.write("changes.py",
              "from tobrelund import *\n"
              "program.index = 0\n"
              "program.rate = 1000\n"
              "def on():\n"
              "    f = note.onframe\n"
              "    A.toneflag = 1\n"
              "    A.toneperiod = 60 + 7 * (f // 5)\n"
              "    A.level = 15 if f < 20 else 11\n"
              "    if f in (30, 47):\n"
              "        chip.envshape = desc_saw\n"
              "    chip.envperiod = 3\n"
              "    A.levelmode = f >= 30\n"
              "def off():\n"
              "    A.levelmode = 0\n"
              "    A.level = 4\n");
    const Module module(config);
    const ProgramInfos infos(config, module, testPython());
    // Blocks of one frame: every frame falls on a block's start, none inside one.
    const std::vector<float> reference = render(module, infos, config, 1);
    for (size_t block : {7u, 64u, 256u, 1000u, 2048u}) {
        const std::vector<float> out = render(module, infos, config, block);
        float worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < FRAMES; ++i)
            if (const float d = std::abs(out[i] - reference[i]); d > worst) worst = d, worstAt = i;
        // Float rounding where the pieces of the render begin; a change a frame late would be far larger.
        EXPECT_LT(worst, 1e-6f) << "blocks of " << block << ", at frame " << worstAt;
    }
    float loudest = 0;
    for (float sample : reference) loudest = std::max(loudest, std::abs(sample));
    EXPECT_GT(loudest, 0.1f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(log, "ERROR")) << log;
    EXPECT_FALSE(contains(log, "WARN")) << log;
}

}  // namespace
