// SPDX-License-Identifier: GPL-2.0-or-later
// The audition through the API: an example rendered as the plug-in plays it
// (its audio's length and pitch, its frames in the tracer's columns), errors at
// their lines, and patches that hang or crash bounded in their child process
// while the server goes on answering.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "wav_base64.h"
#include "workbench_client.h"
#include "workbench_process.h"

namespace {

// Posts patch texts to a running workbench and checks what comes back: the WAV, one JSON object
// for each frame, the errors and the suspended flag. The fixture starts a server for each test,
// render() sends a one-note phrase and answers() checks that the server still serves. A fault in
// the patch is not an HTTP error: the status stays 200 and the body's errors tell what happened.
// Pitches are compared as chip periods, where a frequency is 2e6 / (16 * period).
constexpr double A4 = 2e6 / (16 * 284);  // the chip's nearest period to 440 Hz

std::string example(const std::string& name) {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The column names of tobrelund-trace --csv's header.
std::vector<std::string> traceColumns() {
    // Only the header line is wanted, so one frame is enough, and the tracer's messages are kept
    // out of the test's output.
    const std::string command = std::string(TRACE) + " --csv --frames 1 " + EXAMPLES_DIR + "/pluck.py 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    char line[1024] = {};
    // An empty list stands for failure; the caller asserts that it is not empty before comparing.
    if (!p || !std::fgets(line, sizeof line, p)) return {};
    pclose(p);
    std::vector<std::string> names;
    std::string name;
    for (const char* c = line; *c && *c != '\n'; ++c) {
        if (*c == ',') names.push_back(name), name.clear();
        else name += *c;
    }
    // The last name has no comma after it, so the loop leaves it pending: 'a,b' pushes a at the
    // comma and b here.
    names.push_back(name);
    return names;
}

class WorkbenchRender : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a server
    // that did not start.
    void SetUp() override { ASSERT_GT(wb.port(), 0) << wb.line(); }
    // The text travels in the request and mine.py is not written to the folder first. By default
    // the note is held for the first of two seconds.
    Answer render(const std::string& text, double seconds = 2, double length = 1) {
        httplib::Client c = wb.client();
        return postJson(c, "/api/render", renderRequest("mine.py", text, seconds, length));
    }
    // Uses a new client, so it shows that the server still accepts connections and not just that
    // an old one is open.
    bool answers() {
        httplib::Client c = wb.client();
        return getJson(c, "/api/patches").status == 200;
    }

    // Must stay declared before wb: the server is started on this path, and members are destroyed
    // in reverse order, so the process ends before its folder object goes.
    TempDir folder{"tobrelund-folder"};
    WorkbenchProcess wb{folder.path()};
};

TEST_F(WorkbenchRender, AnExampleComesBackAsAudioAtItsPitchAndFramesInTheTracersColumns) {
    const Answer a = render(example("pluck.py"));
    // Cut to 2000 characters because the body holds the whole audio as base64.
    ASSERT_EQ(a.status, 200) << a.body.dump().substr(0, 2000);
    EXPECT_TRUE(a.body["errors"].array().empty()) << a.body["errors"].dump();
    EXPECT_FALSE(a.body["suspended"].boolean());
    EXPECT_EQ(a.body["rate"].number(), 44100);
    const Audio audio = decodeWav(a.body["audio"].string());
    ASSERT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.rate, 44100);
    EXPECT_EQ(audio.channel[0].size(), 2u * 44100);
    // The window ends at sample 40000, before the release at 44100, so only the held note is
    // measured.
    EXPECT_NEAR(crossingFrequency(audio.channel[0], 2000, 40000, 44100), A4, 0.5);
    // After the release (1 s) and its four frames of fade, silence.
    EXPECT_LT(medianLevel(audio.channel[0], 60000, 88200), 0.01f);

    const Json::Array& frames = a.body["frames"].array();
    ASSERT_EQ(frames.size(), 100u);  // 50 frames a second
    const std::vector<std::string> columns = traceColumns();
    ASSERT_FALSE(columns.empty());
    for (const Json& f : {frames.front(), frames.back()}) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : f.object()) keys.push_back(key);
        std::vector<std::string> sorted = columns;
        // The answer's objects list their keys in sorted order, so the tracer's columns are sorted
        // to match; this compares the names, not their order.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(keys, sorted);
    }
    EXPECT_EQ(frames[0]["tone_period"].number(), 284);
    EXPECT_EQ(frames[0]["level"].number(), 15);
    // Frame 10 is at 0.2 s, with the note still held, so it has no count since the release. Frame
    // 50 is at 1.0 s, the release itself, where that count starts at 0.
    EXPECT_TRUE(frames[10]["off"].isNull());
    EXPECT_EQ(frames[50]["off"].number(), 0);
    EXPECT_NEAR(frames[50]["time"].number(), 1.0, 1e-6);

    // A changed line changes both: an octave up.
    std::string up = example("pluck.py");
    const std::string line = "A.toneperiod = note.toneperiod()";
    // Guards the replace below, which would throw if the example no longer held this exact line.
    ASSERT_NE(up.find(line), std::string::npos);
    up.replace(up.find(line), line.size(), "A.toneperiod = (note + 12).toneperiod()");
    const Answer b = render(up);
    EXPECT_NEAR(crossingFrequency(decodeWav(b.body["audio"].string()).channel[0], 2000, 40000, 44100), 2e6 / (16 * 142),
                1);
    EXPECT_EQ(b.body["frames"].array()[0]["tone_period"].number(), 142);
}

TEST_F(WorkbenchRender, ErrorsComeBackAtTheirLinesWithTheLogsText) {
    struct Case {
        const char* what;
        std::string text;
        const char* kind;
        int line;
        const char* says;
        bool suspended;
    };
    const std::vector<Case> cases = {
        {"a syntax error", "from tobrelund import *\nprogram.index = 3\ndef on()\n    pass\n", "SyntaxError", 3,
         "SyntaxError", false},
        {"an exception at import", "from tobrelund import *\nprogram.index = 3\nx = 1 / 0\n", "Exception", 3,
         "ZeroDivisionError", false},
        {"an exception in a frame",
         "from tobrelund import *\nprogram.index = 3\ndef on():\n    A.toneflag = 1\n    if note.onframe == 3:\n"
         "        raise ValueError('boom')\n",
         "Exception", 6, "ValueError: boom", false},
        {"a register typo",
         "from tobrelund import *\nprogram.index = 3\ndef on():\n    A.toneflag = 1\n    A.levl = 15\n", "Register", 5,
         "A.levl is not a register", false},
        {"a frame that never ends",
         "from tobrelund import *\nprogram.index = 3\ndef on():\n    A.toneflag = 1\n    if note.onframe == 2:\n"
         "        while True: pass\n",
         "Watchdog", 6, "interrupted", true},
    };
    for (const Case& c : cases) {
        // Half a second is 25 frames and the note is held for 15 of them, enough to reach the
        // frames 2 and 3 at which the cases fail.
        const Answer a = render(c.text, 0.5, 0.3);
        ASSERT_EQ(a.status, 200) << c.what;
        const Json::Array& errors = a.body["errors"].array();
        ASSERT_FALSE(errors.empty()) << c.what << ": " << a.body["log"].dump();
        EXPECT_EQ(errors[0]["kind"].string(), c.kind) << c.what << ": " << errors[0].dump();
        // Compared as dumped text, so a null line shows up as a plain mismatch with 'null' in the
        // message.
        EXPECT_EQ(errors[0]["line"].dump(), std::to_string(c.line)) << c.what << ": " << errors[0].dump();
        EXPECT_NE(errors[0]["message"].string().find(c.says), std::string::npos) << c.what << ": " << errors[0].dump();
        // The user's file name, never the render's temporary copy.
        EXPECT_EQ(a.body.dump().find("tobrelund-workbench-"), std::string::npos) << c.what;
        EXPECT_EQ(a.body["suspended"].boolean(), c.suspended) << c.what;
    }
}

// The phrase as a host would send it: two notes, each starting its frames
// again, and the wheels' curves reaching the frames as the note's bend and mod.
TEST_F(WorkbenchRender, APhrasesNotesAndWheelsReachTheFrames) {
    Json request =
        renderRequest("mine.py",
                      "from tobrelund import *\nprogram.index = 3\n"
                      "def on():\n    A.toneflag = 1\n    A.level = 13\n    A.toneperiod = note.toneperiod()\n"
                      "    print('%.3f %.3f' % (note.bend, note.mod))\n",
                      2, 0.8);
    // A copy of the first note, so it keeps the length of 0.8 s and the velocity; only pitch and
    // start differ.
    Json second = request["phrase"]["notes"].array()[0];
    second["note"] = 81;
    second["start"] = 1.0;
    request["phrase"]["notes"].array().push_back(second);
    request["phrase"]["bend"] = Json::Array{Json::Array{0.0, 0.0}, Json::Array{1.0, 1.0}};
    // A single point holds its value for the whole phrase, so mod reads 0.500 in both frames
    // checked below.
    request["phrase"]["mod"] = Json::Array{Json::Array{0.0, 0.5}};
    httplib::Client c = wb.client();
    const Answer a = postJson(c, "/api/render", request);
    ASSERT_EQ(a.status, 200);
    ASSERT_TRUE(a.body["errors"].array().empty()) << a.body["errors"].dump();
    const Json::Array& frames = a.body["frames"].array();
    ASSERT_EQ(frames.size(), 100u);
    EXPECT_EQ(frames[25]["printed"].string(), "1.000 0.500");  // half way up a bend range of 2 semitones
    // The first note was released at 0.8 s, which is frame 40, yet its count runs on until the
    // next note starts.
    EXPECT_EQ(frames[49]["frame"].number(), 49);
    EXPECT_EQ(frames[50]["frame"].number(), 0);  // the second note's first frame
    EXPECT_NEAR(frames[50]["time"].number(), 1.0, 1e-6);
    EXPECT_EQ(frames[50]["printed"].string(), "2.000 0.500");
    EXPECT_EQ(frames[0]["tone_period"].number(), 284);                                // A4, not bent yet
    // 142 / 2^(2/12) is about 126.5; the tolerance of 1 allows for the whole-number period.
    EXPECT_NEAR(frames[50]["tone_period"].number(), 142 / std::pow(2, 2 / 12.0), 1);  // A5, two semitones up
}

// A module beside the patch in the folder imports as the plug-in has it.
TEST_F(WorkbenchRender, TheFoldersOtherModulesImportBesideThePatch) {
    folder.write("helpers.py", "PERIOD = 142\n");
    const Answer a = render(
        "from tobrelund import *\nimport helpers\nprogram.index = 3\n"
        "def on():\n    A.toneflag = 1\n    A.level = 13\n    A.toneperiod = helpers.PERIOD\n");
    ASSERT_TRUE(a.body["errors"].array().empty()) << a.body["errors"].dump();
    // The note itself would give 284, so 142 can only have come from helpers.py.
    EXPECT_EQ(a.body["frames"].array()[0]["tone_period"].number(), 142);
}

TEST_F(WorkbenchRender, APatchThatHangsOrCrashesLeavesTheServerAnswering) {
    // The loop runs at import, before any frame, and ends as a Timeout without audio; the endless
    // frame in the cases above is a Watchdog error instead.
    const Answer hung = render("from tobrelund import *\nprogram.index = 3\nwhile True:\n    pass\n");
    ASSERT_EQ(hung.status, 200);
    ASSERT_EQ(hung.body["errors"].array().size(), 1u) << hung.body.dump();
    EXPECT_EQ(hung.body["errors"].array()[0]["kind"].string(), "Timeout");
    EXPECT_TRUE(hung.body["audio"].isNull());
    EXPECT_TRUE(answers());
    // Three ways for the child to die: SIGABRT, SIGSEGV, and an exit with status 3 that involves
    // no signal and skips Python's cleanup. All must be reported as Crash.
    for (const char* crash : {"import os\nos.abort()\n", "import os, signal\nos.kill(os.getpid(), signal.SIGSEGV)\n",
                              "import os\nos._exit(3)\n"}) {
        const Answer crashed = render(std::string("from tobrelund import *\nprogram.index = 3\n") + crash);
        ASSERT_EQ(crashed.status, 200) << crash;
        ASSERT_FALSE(crashed.body["errors"].array().empty()) << crash;
        EXPECT_EQ(crashed.body["errors"].array()[0]["kind"].string(), "Crash") << crash << crashed.body.dump();
        EXPECT_TRUE(answers());
    }
    EXPECT_TRUE(wb.alive());
    // And the next render plays.
    const Answer a = render(example("pluck.py"));
    EXPECT_TRUE(a.body["errors"].array().empty()) << a.body["errors"].dump();
    EXPECT_FALSE(a.body["audio"].isNull());
}

// The figure docs/performance.md quotes: a 2-second phrase, measured by this test's
// clock around the request (printed, never asserted: the machine's load is not the code's).
TEST_F(WorkbenchRender, TheRenderTimeOfATwoSecondPhraseIsPrinted) {
    const std::string pluck = example("pluck.py");
    std::vector<double> ms;
    for (int i = 0; i < 12; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Answer a = render(pluck);
        // The time covers connecting, the render, and the parsing of the answer, since render()
        // returns a parsed body.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(a.body["errors"].array().empty());
    }
    // Sorting puts the fastest first and the slowest last. With 12 runs, ms[6] is the upper of the
    // two middle values.
    std::sort(ms.begin(), ms.end());
    std::cout << "render of a 2 s phrase, request to answer: median " << ms[ms.size() / 2] << " ms, fastest " << ms[0]
              << " ms, slowest " << ms.back() << " ms\n";
    RecordProperty("median_ms", std::to_string(ms[ms.size() / 2]));
}

}  // namespace
