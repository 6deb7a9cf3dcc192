// SPDX-License-Identifier: GPL-2.0-or-later
// Names a patch sets on A and chip that no register reads, and chip.envshape
// values that are not shapes: what is said, and how often.
#include "programs/register_names.h"

#include "config/config.h"
#include "programs/module.h"
#include "engine/py/fixture.h"
#include "util/logqueue.h"

namespace {

TEST(ClosestRegister, SpellingsCasesAndWords) {
    const struct {
        RegisterNames::Owner owner;
        const char* name;
        const char* closest;  // null: nothing close
    } cases[] = {
        {RegisterNames::CHANNEL, "volume", "A.level"},
        {RegisterNames::CHANNEL, "Level", "A.level"},
        {RegisterNames::CHANNEL, "tonefalg", "A.toneflag"},  // two letters swapped
        {RegisterNames::CHANNEL, "tonperiod", "A.toneperiod"},
        {RegisterNames::CHANNEL, "lvl", nullptr},  // two edits are too many for three letters
        {RegisterNames::CHANNEL, "lvel", "A.level"},
        {RegisterNames::CHANNEL, "noiseperiod", "chip.noiseperiod"},  // the other object's register
        {RegisterNames::CHIP, "envshap", "chip.envshape"},
        {RegisterNames::CHIP, "envperoid", "chip.envperiod"},
        {RegisterNames::CHIP, "Shape", "chip.envshape"},
        {RegisterNames::CHIP, "level", "A.level"},
        {RegisterNames::CHANNEL, "counter", nullptr},
        {RegisterNames::CHANNEL, "levellevellevellevellevellevellevel", nullptr},
    };
    for (const auto& c : cases) {
        const char* const found = closestRegister(c.owner, c.name);
        EXPECT_STREQ(found, c.closest) << c.name;
    }
}

// The support module's objects in a sub-interpreter, checked as a frame checks them.
class RegisterNamesTest : public testing::Test {
protected:
    // Runs code in __main__ after "from tobrelund import *", then checks A and
    // chip (and with shape, chip.envshape's index); the lines go to _log.
    void frame(const std::string& code, bool shape = false) {
        LogQueue::flush();
        testing::internal::CaptureStderr();
        _interpreter.runTask([&] {
            Interpreter::execute(code);
            const PyRef main = Interpreter::import("__main__");
            const PyRef channel = main.getAttr("A"), chip = main.getAttr("chip");
            _names.check(channel, chip);
            if (shape) {
                const PyRef envShape = chip.getAttr("envshape");
                const PyRef index = PyObject_GetAttrString(envShape, "index");
                if (!index) PyErr_Clear();
                _shapeAccepted = _names.shapeIndex(envShape, index, _shapeIndex);
            }
        });
        LogQueue::flush();
        _log = testing::internal::GetCapturedStderr();
    }

    const Module _module{Config()};
    const Interpreter _interpreter{_module.dir(), "", testPython()};
    RegisterNames _names{"mine"};
    std::string _log;
    bool _shapeAccepted = false;
    int _shapeIndex = 0;
};

TEST_F(RegisterNamesTest, EachUnknownNameIsToldOncePerProgram) {
    frame("from tobrelund import *\nA.toneflag = 1\nA.level = 15\nchip.envperiod = 3\n");
    EXPECT_EQ(_log, "");
    frame("A.volume = 15\nA.tonefalg = 1\nchip.counter = 0\n");
    EXPECT_TRUE(contains(_log, "WARN program [mine] A.volume is not a register of A; did you mean A.level?\n")) << _log;
    EXPECT_TRUE(contains(_log, "WARN program [mine] A.tonefalg is not a register of A; did you mean A.toneflag?\n"))
        << _log;
    EXPECT_TRUE(contains(_log, "WARN program [mine] chip.counter is not a register of chip.\n")) << _log;
    frame("A.volume = 14\nchip.counter += 1\n");
    EXPECT_EQ(_log, "");
    // Gone and back, beside a new one: only the new one is told.
    frame("del A.volume\n");
    frame("A.volume = 15\nA.Level = 15\n");
    EXPECT_EQ(_log, "WARN program [mine] A.Level is not a register of A; did you mean A.level?\n");
}

TEST_F(RegisterNamesTest, HelpersAndPrivateNamesAreNoMistake) {
    // The frame's own names, the chip's helpers and a patch's underscored state.
    frame(
        "from tobrelund import *\nchip.envshape = desc_saw\nchip.envshapechanged = 0\nchip.clock = 1e6\n"
        "chip.envfreq = chip.envfreq\nA._count = 3\nA.levelmode = 1\nA.noiseflag = 0\nA.toneperiod = 5\n"
        "chip.noiseperiod = 3\n");
    EXPECT_EQ(_log, "");
}

TEST_F(RegisterNamesTest, OnlyTheEightShapesReachTheShapeRegister) {
    frame("from tobrelund import *\nchip.envshape = asc_tri\n", true);
    EXPECT_TRUE(_shapeAccepted);
    EXPECT_EQ(_shapeIndex, 14);
    EXPECT_EQ(_log, "");
    const char* const told =
        "WARN program [mine] chip.envshape takes one of desc_saw, desc_hold, desc_tri, desc_flip, asc_saw, asc_hold, "
        "asc_tri, asc_flip, not a str: the envelope keeps its shape.\n";
    frame("chip.envshape = 'desc_saw'\n", true);  // str has an index method
    EXPECT_FALSE(_shapeAccepted);
    EXPECT_EQ(_log, told);
    for (const char* notShape : {"chip.envshape = 8\n", "chip.envshape = type('S', (), {'index': 3})()\n",
                                 "chip.envshape = type('S', (), {'index': 2 ** 80})()\n"}) {
        frame(notShape, true);
        EXPECT_FALSE(_shapeAccepted) << notShape;
        EXPECT_EQ(_log, "") << notShape;  // told once per program
    }
}

}  // namespace
