// SPDX-License-Identifier: GPL-2.0-or-later
// A frame that finds Python busy with heavy work waits for the next stop,
// rather than the audio thread waiting for the lock; later frames keep their times.
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "engine/py/fixture.h"
#include "py/gate.h"
#include "synth.h"

namespace {

using namespace std::chrono_literals;

// Takes the heavy-work gate on a thread of its own, as a loader thread does, until released.
class HeavyWorkElsewhere {
public:
    HeavyWorkElsewhere() {
        std::promise<void> taken;
        auto isTaken = taken.get_future();
        _thread = std::thread([this, taken = std::move(taken)]() mutable {
            const HeavyPythonWork heavy;
            taken.set_value();
            _release.get_future().wait();
        });
        isTaken.wait();
    }
    ~HeavyWorkElsewhere() { release(); }
    void release() {
        if (!_thread.joinable()) return;
        _release.set_value();
        _thread.join();
    }

private:
    std::promise<void> _release;
    std::thread _thread;
};

Event noteOn(int note) { return {0, Event::NOTE_ON, note, 100}; }

TEST(DeferredFrame, FiresAtTheNextStopAndLaterFramesKeepTheirTimes) {
    testing::internal::CaptureStderr();
    TempDir dir;
    Config config;
    config.modulesDir = dir.path();
    dir.write("steps.py",
              "from tobrelund import *\n"
              "program.index = 0\n"
              "def on():\n"
              "    A.toneflag = 1\n"
              "    A.level = 15\n"
              "    A.toneperiod = 50 if note.onframe == 0 else 200\n");
    const Module module(config);
    const ProgramInfos infos(config, module, testPython());
    std::vector<float> out(44100);
    {
        Synth synth(config, module, testPython(), infos, 44100);
        synth.connectPort(Synth::AUDIO_OUT, out.data());
        synth.start();
        synth.selectProgram(0, 0);
        std::this_thread::sleep_for(1500ms);  // the loader's first pass has published it
        HeavyWorkElsewhere heavy;
        Event on = noteOn(69);
        synth.run(256, &on, 1);  // frame 0 is due at once, but cannot run
        heavy.release();
        for (size_t at = 256; at < out.size(); at += 256) {
            synth.connectPort(Synth::AUDIO_OUT, out.data() + at);
            synth.run(std::min<size_t>(256, out.size() - at), nullptr, 0);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "New program ready.")) << log;
    // Silent (constant) while the frame waited, sounding from the next block's start.
    for (size_t i = 1; i < 250; ++i) ASSERT_NEAR(out[i], out[0], 0.01) << i;
    size_t onset = 250;
    while (onset < out.size() && std::abs(out[onset] - out[249]) < 0.01) ++onset;
    EXPECT_LT(onset, 256u + 16u);
    // Frame 1 still comes at 882, its own time: period 50 before it, 200 after.
    auto crossings = [&](size_t from, size_t to) {
        float mean = 0;
        for (size_t i = from; i < to; ++i) mean += out[i] / float(to - from);
        int n = 0;
        for (size_t i = from + 1; i < to; ++i) n += out[i - 1] < mean && out[i] >= mean;
        return n;
    };
    EXPECT_NEAR(crossings(300, 860), 2e6 / (16 * 50) * 560 / 44100, 1.5);
    EXPECT_NEAR(crossings(900, 4900), 2e6 / (16 * 200) * 4000 / 44100, 1.5);
}

}  // namespace

namespace {

// Each frame appends "midinote:frame" to a file, so the test sees which frames ran, in order.
class FrameDiary : public testing::Test {
protected:
    FrameDiary() {
        testing::internal::CaptureStderr();
        _config.modulesDir = _dir.path();
        _dir.write("diary.py",
                   "from tobrelund import *\nimport math, os\nprogram.index = 0\n"
                   "DIARY = os.open('" +
                       (_dir / "diary") +
                       "', os.O_WRONLY | os.O_CREAT | os.O_APPEND)\n"
                       "def key(): return round(69 + 12 * math.log2(note.freq / 440))\n"
                       "def on():\n"
                       "    os.write(DIARY, b'%d:%d ' % (key(), note.onframe))\n"
                       "    A.level = 15\n"
                       "def off():\n"
                       "    os.write(DIARY, b'%d:off%d ' % (key(), note.offframe))\n");
    }
    ~FrameDiary() override { testing::internal::GetCapturedStderr(); }
    std::string diary() const {
        std::ifstream in((_dir / "diary"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir _dir;
    Config _config;
};

// Blocks of 256 at 44100 Hz; frames at 50 a second fall at 0, 882, 1764 ...
class NoteOnWait : public FrameDiary {
protected:
    // Plays note 69 from 0 to 768: frame 0 has run, frame 1 is due at 882.
    Synth& playFirstNote() {
        _synth.connectPort(Synth::AUDIO_OUT, _out.data());
        _synth.start();
        _synth.selectProgram(0, 0);
        Event first = noteOn(69);
        _synth.run(256, &first, 1);
        _synth.run(256, nullptr, 0);
        _synth.run(256, nullptr, 0);
        return _synth;
    }
    static Event firstNoteOffAt100() { return {100, Event::NOTE_OFF, 69, 0}; }
    static Event secondNoteAt100() { return {100, Event::NOTE_ON, 72, 100}; }

private:
    const Module _module{_config};
    const ProgramInfos _infos{_config, _module, testPython()};
    std::vector<float> _out = std::vector<float>(256);
    Synth _synth{_config, _module, testPython(), _infos, 44100};
};

TEST_F(NoteOnWait, ForTheFrameBeforeIt) {
    Synth& synth = playFirstNote();
    {
        HeavyWorkElsewhere heavy;
        synth.run(256, nullptr, 0);  // 768-1024: frame 1 due at 882, turned away
        Event second = secondNoteAt100();
        synth.run(256, &second, 1);  // 1024-1280: the note-on waits
    }
    synth.run(256, nullptr, 0);  // 1280-1536: frame 1 of 69, then 72 begins
    EXPECT_EQ(diary(), "69:0 69:1 72:0 ");
}

// Released before its waiting frame ran, the note would play that frame as its first off() frame.
TEST_F(NoteOnWait, ANoteOffWaitsLikeANoteOn) {
    Synth& synth = playFirstNote();
    {
        HeavyWorkElsewhere heavy;
        synth.run(256, nullptr, 0);  // 768-1024: frame 1 due at 882, turned away
        Event off = firstNoteOffAt100();
        synth.run(256, &off, 1);  // 1024-1280: the note-off waits
    }
    for (int k = 0; k < 4; ++k) synth.run(256, nullptr, 0);  // to 2304: frames 1 and 2
    EXPECT_EQ(diary(), "69:0 69:1 69:off0 ");
}

TEST_F(NoteOnWait, ATenthOfASecondAtMost) {
    Synth& synth = playFirstNote();
    {
        HeavyWorkElsewhere heavy;
        synth.run(256, nullptr, 0);  // frame 1 turned away
        Event second = secondNoteAt100();
        synth.run(256, &second, 1);
        for (int k = 0; k < 20; ++k) synth.run(256, nullptr, 0);  // 116 ms: the note goes ahead without it
    }
    synth.run(256, nullptr, 0);
    EXPECT_EQ(diary().substr(0, 10), "69:0 72:0 ");
}

}  // namespace
