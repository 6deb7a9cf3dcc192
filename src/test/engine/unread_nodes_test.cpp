// SPDX-License-Identifier: GPL-2.0-or-later
// The envelope outside level mode and a source the mixer's flags leave out are
// read by nobody, yet keep the chip's time: when they are heard again they are
// where they would be had they been heard all along, through every change of
// their periods while unheard, however the host cuts its blocks.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "engine/py/fixture.h"
#include "synth.h"

namespace {

constexpr int RATE = 44100;
constexpr size_t FRAMES = 4000;
// Frame 20 of the patch at 1000 a second, and its last steps' tails (66 host frames) with room to spare.
constexpr size_t HEARD_FROM = 20 * RATE / 1000 + 100;

std::vector<float> render(const Config& config, size_t block) {
    const Module module(config);
    const ProgramInfos infos(config, module, testPython());
    std::vector<float> out(FRAMES);
    Synth synth(config, module, testPython(), infos, RATE);
    synth.start();
    if (synth.loadPrograms("0:0") != "") return {};
    synth.selectProgram(0, 0);
    const Event on{0, Event::NOTE_ON, 69, 100};
    for (size_t at = 0; at < FRAMES; at += block) {
        const size_t n = std::min(block, FRAMES - at);
        synth.connectPort(Synth::AUDIO_OUT, out.data() + at);
        synth.run(Frames::cursor(n), at ? nullptr : &on, at ? 0 : 1);
    }
    return out;
}

// The envelope and the noise change their periods at frame 10, both unheard
// until frame 20 in the first patch, heard from the start in the second.
std::string patch(bool heardFromTheStart) {
    const std::string heard = heardFromTheStart ? "True" : "f >= 20";
    return "from tobrelund import *\n"
           "program.index = 0\n"
           "program.rate = 1000\n"
           "def on():\n"
           "    f = note.onframe\n"
           "    A.toneflag = 1\n"
           "    A.toneperiod = 100\n"
           "    A.level = 15\n"
           "    if f == 0:\n"
           "        chip.envshape = desc_saw\n"
           "    chip.envperiod = 1 if f < 10 else 7\n"
           "    chip.noiseperiod = 1 if f < 10 else 29\n"
           "    A.levelmode = " +
           heard +
           "\n"
           "    A.noiseflag = " +
           heard + "\n";
}

TEST(UnreadNodes, KeepTheChipsTimeThroughChangesWhileNobodyReadsThem) {
    testing::internal::CaptureStderr();
    std::vector<float> outs[2][3];
    const size_t blocks[] = {16, 1, 333};
    for (const bool heard : {false, true}) {
        TempDir dir;
        Config config;
        config.modulesDir = dir.path();
        dir.write("unread.py", patch(heard));
        for (size_t b = 0; b < 3; ++b) outs[heard][b] = render(config, blocks[b]);
    }
    for (size_t b = 0; b < 3; ++b) {
        ASSERT_EQ(outs[0][b].size(), FRAMES) << "the patch did not load";
        ASSERT_EQ(outs[1][b].size(), FRAMES) << "the patch did not load";
        float worst = 0, loudest = 0;
        for (size_t i = HEARD_FROM; i < FRAMES; ++i) {
            worst = std::max(worst, std::abs(outs[0][b][i] - outs[1][b][i]));
            loudest = std::max(loudest, std::abs(outs[1][b][i]));
        }
        // Float rounding of the pasted steps; a node a step out of place would be far off.
        EXPECT_LT(worst, 1e-5f) << "blocks of " << blocks[b];
        EXPECT_GT(loudest, 0.05f) << "blocks of " << blocks[b];
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
