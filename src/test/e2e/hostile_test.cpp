// SPDX-License-Identifier: GPL-2.0-or-later
// Hostile patches, through the scan at load and through the loader's reloads
// while a note plays: the host survives, the log says what happened, and the
// program that played before keeps playing. os._exit() ends any process that
// runs Python and is not tried.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
#include "synth_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;
constexpr double OCTAVE_UP = 2e6 / (16 * 142);  // A4 played an octave up

// A module that plays its note shifted by shift semitones.
std::string shifted(int index, int shift) {
    return "from tobrelund import *\nprogram.index = " + std::to_string(index) + "\n" +
           "def on():\n"
           "    A.toneflag = 1\n"
           "    A.level = 15\n"
           "    A.toneperiod = (note + " +
           std::to_string(shift) + ").toneperiod()\n";
}

struct Case {
    const char* name;
    // Puts the hostile files into the modules directory; "@" in a module body is its program index.
    void (*plant)(const fs::path& dir, const std::string& index);
    const char* scanLine;              // in the log when the library loads with it
    const char* reloadLine;            // in the log when it replaces a playing module's file
    bool loads;                        // a reload publishes it: the next note plays it, not the previous version
    std::chrono::seconds settle = 3s;  // how long the loader may take over it
    bool once = false;                 // the line comes from frames: once, however many frames raise
};

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.c_str(), std::ios::binary) << text;
}

std::string replaced(std::string text, const std::string& index) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, index);
    return text;
}

// The hostile module's file: hot.py, the one that plays, when reloading.
void module(const fs::path& dir, const std::string& index, const std::string& body) {
    writeFile(dir / (index == "0" ? "hot.py" : "hostile.py"), replaced("from tobrelund import *\n" + body, index));
}

constexpr const char* STAY = "\n";  // nothing is logged about the module: it plays on unchanged

const Case CASES[] = {
    {"SyntaxError", [](auto& d, auto& i) { module(d, i, "program.index = @\ndef on(:\n"); },
     "ERROR program [hostile] Failed to load module.\n",
     "ERROR program [hot] Failed to reload module, program will not change.\n", false},
    {"RaisesAtImport", [](auto& d, auto& i) { module(d, i, "program.index = @\nraise RuntimeError('hostile')\n"); },
     "RuntimeError: hostile\n", "RuntimeError: hostile\n", false},
    {"RaisesInEveryFrame",
     [](auto& d, auto& i) { module(d, i, "program.index = @\ndef on():\n    1 / 0\ndef off():\n    [][1]\n"); },
     "ZeroDivisionError: division by zero\n", "ZeroDivisionError: division by zero\n", true, 3s, true},
    {"SysExitAtImport", [](auto& d, auto& i) { module(d, i, "import sys\nprogram.index = @\nsys.exit(3)\n"); },
     "ERROR program [hostile] Failed to load module.\n",
     "ERROR program [hot] Failed to reload module, program will not change.\n", false},
    {"SysExitInEveryFrame",
     [](auto& d, auto& i) { module(d, i, "import sys\nprogram.index = @\ndef on():\n    sys.exit(4)\n"); },
     "SystemExit: 4\n", "SystemExit: 4\n", true, 3s, true},
    {"DeletesItsObjects",
     [](auto& d, auto& i) {
         module(d, i,
                "program.index = @\ndef on():\n    for n in ('note', 'chip', 'A', 'program'):\n"
                "        globals().pop(n, None)\n");
     },
     STAY, STAY, true},
    {"ReplacesItsObjects",
     [](auto& d, auto& i) {
         module(d, i,
                "program.index = @\ndef on():\n    global note, chip, A, program\n"
                "    note, chip, A, program = 5, None, 'A', []\n");
     },
     "WARN program [hostile] Cannot set note.onframe: AttributeError: 'int' object has no attribute 'onframe'\n",
     "WARN program [hot] Cannot set note.onframe: AttributeError: 'int' object has no attribute 'onframe'\n", true, 3s,
     true},
    {"ReplacesProgramAtImport",
     [](auto& d, auto& i) { module(d, i, "program.index = @\nprogram = 7\ndef on(): pass\n"); },
     "WARN program [hostile] No program.index, ignoring module: it will never play.\n",
     "WARN program [hot] No program.rate that is a number: a program needs its frames per second.\n", false},
    {"WrongTypes",
     [](auto& d, auto& i) {
         module(d, i,
                "program.index = @\n"
                "class Liar:\n    def __bool__(self): raise ValueError('no truth')\n"
                "    def __float__(self): raise ValueError('no number')\n"
                "def on():\n"
                "    A.level, A.toneperiod, A.toneflag = 'loud', Liar(), Liar()\n"
                "    A.noiseflag, A.levelmode = [], {}\n"
                "    chip.noiseperiod, chip.envperiod = 10 ** 400, float('-inf')\n"
                "    chip.envshapechanged, chip.envshape = 1, 'saw'\n");
     },
     "WARN program [hostile] A.level is not a finite number: the register keeps its value.\n",
     "WARN program [hot] A.level is not a finite number: the register keeps its value.\n", true, 3s, true},
    {"RateOfEveryWrongType",
     [](auto& d, auto& i) { module(d, i, "program.index = @\nprogram.rate = 'fast'\ndef on(): pass\n"); }, STAY,
     "WARN program [hot] No program.rate that is a number: a program needs its frames per second.\n", false},
    {"ImportsCExtensions",
     [](auto& d, auto& i) {
         module(d, i,
                "import _ctypes, _decimal, _json, array\nprogram.index = @\n"
                "def on():\n    A.toneflag, A.level, A.toneperiod = 1, 15, (note + 24).toneperiod()\n");
     },
     STAY, "DEBUG program New program ready.\n", true},
    // Sub-interpreters are isolated from threads: a spinning thread would hold
    // the one interpreter lock against every other patch's frames for ever.
    {"StartsASpinningThread",
     [](auto& d, auto& i) {
         module(d, i,
                "import threading\nprogram.index = @\n"
                "def spin():\n    while True:\n        pass\n"
                "threading.Thread(target=spin, daemon=True).start()\n"
                "def on():\n    A.toneflag, A.level, A.toneperiod = 1, 12, note.toneperiod()\n");
     },
     "RuntimeError: thread is not supported for isolated subinterpreters\n",
     "RuntimeError: thread is not supported for isolated subinterpreters\n", false},
    {"Forks", [](auto& d, auto& i) { module(d, i, "import os\nprogram.index = @\nos.fork()\ndef on(): pass\n"); },
     "RuntimeError: fork not supported for isolated subinterpreters\n",
     "RuntimeError: fork not supported for isolated subinterpreters\n", false},
    {"ImportsNumpy", [](auto& d, auto& i) { module(d, i, "import numpy\nprogram.index = @\ndef on(): pass\n"); },
     "Original error was: C extension module numpy.core._multiarray_umath is refused",
     "Original error was: C extension module numpy.core._multiarray_umath is refused", false},
    {"SignalAlarmAtImport",
     [](auto& d, auto& i) { module(d, i, "import signal\nprogram.index = @\nsignal.alarm(1)\ndef on(): pass\n"); },
     "RuntimeError: signal.alarm is refused in patches: its signal would end the host\n",
     "RuntimeError: signal.alarm is refused in patches: its signal would end the host\n", false},
    {"SignalMaskInEveryFrame",
     [](auto& d, auto& i) {
         module(d, i,
                "import signal\nprogram.index = @\n"
                "def on():\n    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n");
     },
     "RuntimeError: signal.pthread_sigmask is refused in patches",
     "RuntimeError: signal.pthread_sigmask is refused in patches", true, 3s, true},
    // What belongs to the host's process stays as the host set it.
    {"ChangesDirectoryAtImport",
     [](auto& d, auto& i) { module(d, i, "import os\nprogram.index = @\nos.chdir('/')\n"); },
     "RuntimeError: os.chdir is refused in patches: the working directory is the host's\n",
     "RuntimeError: os.chdir is refused in patches: the working directory is the host's\n", false},
    {"SetsUmaskAtImport", [](auto& d, auto& i) { module(d, i, "import os\nprogram.index = @\nos.umask(0o777)\n"); },
     "RuntimeError: os.umask is refused in patches: the file mode mask is the host's\n",
     "RuntimeError: os.umask is refused in patches: the file mode mask is the host's\n", false},
    {"ClosesStandardErrorAtImport",
     [](auto& d, auto& i) { module(d, i, "import os\nprogram.index = @\nos.close(2)\n"); },
     "RuntimeError: os.close(2) is refused in patches: the host's standard descriptors are its own\n",
     "RuntimeError: os.close(2) is refused in patches: the host's standard descriptors are its own\n", false},
    {"OpensStandardOutputAtImport",
     [](auto& d, auto& i) { module(d, i, "program.index = @\nwith open(1, 'w') as out:\n    pass\n"); },
     "RuntimeError: open(1) is refused in patches", "RuntimeError: open(1) is refused in patches", false},
    {"RegistersFaultHandlerAtImport",
     [](auto& d, auto& i) {
         module(d, i, "import faulthandler, signal\nprogram.index = @\nfaulthandler.register(signal.SIGUSR1)\n");
     },
     "RuntimeError: faulthandler.register is refused in patches: it would replace the host's own signal handlers\n",
     "RuntimeError: faulthandler.register is refused in patches: it would replace the host's own signal handlers\n",
     false},
    {"SetsSignalHandlerInEveryFrame",
     [](auto& d, auto& i) {
         module(d, i,
                "import signal\nprogram.index = @\n"
                "def on():\n    signal.signal(signal.SIGUSR1, signal.SIG_IGN)\n");
     },
     "RuntimeError: signal.signal is refused in patches: it would replace the host's own handler\n",
     "RuntimeError: signal.signal is refused in patches: it would replace the host's own handler\n", true, 3s, true},
    // On the loader thread: the limit the patch sets is held to what its stack holds.
    {"DeepReprAtImport",
     [](auto& d, auto& i) {
         module(d, i,
                "import sys\nsys.setrecursionlimit(10 ** 6)\nnested = []\n"
                "for _ in range(200000):\n    nested = [nested]\nrepr(nested)\nprogram.index = @\n"
                "def on(): pass\n");
     },
     "RecursionError: maximum recursion depth exceeded", "RecursionError: maximum recursion depth exceeded", false},
    // Loading holds every instance's Python frames back meanwhile; the registers hold.
    {"ImportTakesFiveSeconds",
     [](auto& d, auto& i) { module(d, i, "import time\ntime.sleep(5)\nprogram.index = @\ndef on(): pass\n"); }, STAY,
     "DEBUG program New program ready.\n", true, 8s},
    {"NonUtf8Source", [](auto& d, auto& i) { module(d, i, "program.index = @\nname = '\xff\xfe'\ndef on(): pass\n"); },
     "SyntaxError: (unicode error) 'utf-8' codec can't decode byte 0xff",
     "SyntaxError: (unicode error) 'utf-8' codec can't decode byte 0xff", false},
    {"NonUtf8FileName",
     [](auto& d, auto&) {
         writeFile(d / "b\xff\xfe.py", "from tobrelund import *\nprogram.index = 3\ndef on(): pass\n");
     },
     "UnicodeDecodeError", STAY, false},
    {"SymlinkLoop",
     [](auto& d, auto&) {
         fs::create_directories(d);
         fs::create_symlink("loop.py", d / "loop.py");
     },
     "ERROR program [loop] Failed to load module.\n", STAY, false},
    {"DirectoryNamedLikeAModule",
     [](auto& d, auto&) { writeFile(d / "folder.py" / "__init__.py", "from tobrelund import *\nprogram.index = 3\n"); },
     "ERROR program [folder] Failed to load module.\n", STAY, false},
    {"ThreeHundredModules",
     [](auto& d, auto&) {
         for (int k = 1; k <= 300; ++k) {
             char name[16];
             std::snprintf(name, sizeof name, "m%03d.py", k);
             writeFile(d / name, "from tobrelund import *\nprogram.index = " + std::to_string(k) +
                                     "\ndef on():\n    A.toneflag, A.level = 1, 9\n");
         }
     },
     "ERROR program [m256] program.index must be a number from 0 to 255, not 256.\n", STAY, false, 20s},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Renders blocks of 10 ms in real time for a while; false when a sample is not finite.
bool playFor(Synth& synth, std::chrono::milliseconds time, std::vector<snd_seq_event_t> first = {}) {
    bool finite = true;
    for (auto until = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < until;) {
        synth.run(441, first);
        first.clear();
        for (unsigned i = 0; i < 441; ++i) finite = finite && std::isfinite(synth.output()[i]);
        std::this_thread::sleep_for(10ms);
    }
    return finite;
}

double notePitch(Synth& synth) {
    const auto out = synth.render(4410, {noteOn(0, 69)});
    synth.render(2000, {noteOff(0, 69)});
    return crossingFrequency(out, 1000, 4410, int(RATE));
}

bool awaitPitch(Synth& synth, double hz, std::chrono::seconds time) {
    for (auto until = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < until;) {
        if (std::abs(notePitch(synth) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A modules home, its log captured and shown when the test fails.
class HostileHost : public testing::Test {
protected:
    void SetUp() override {
        home.useModules();
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        const std::string log = testing::internal::GetCapturedStderr();
        if (HasFailure()) std::cerr << log;
    }
    std::string logSoFar() {
        std::string log = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return log;
    }

    // The log once the audio thread's lines are out (they come a moment later).
    // Taken once only: lines written while logSoFar swaps captures are lost.
    std::string settledLog() {
        std::this_thread::sleep_for(500ms);
        return logSoFar();
    }

    ModulesHome home;
};

class Hostile : public HostileHost, public testing::WithParamInterface<Case> {};

TEST_P(Hostile, AtTheScan) {
    const Case& c = GetParam();
    writeFile(home.modules() / "keep.py", shifted(0, 12));
    c.plant(home.modules(), "1");
    std::string log;
    {
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        Synth synth(library, RATE);
        ASSERT_TRUE(synth);
        synth.dssi()->select_program(synth.handle(), 0, 0);
        EXPECT_TRUE(awaitPitch(synth, OCTAVE_UP, c.settle));
        // Whatever the hostile module claimed plays for a while, then program 0 again.
        synth.dssi()->select_program(synth.handle(), 0, 1);
        EXPECT_TRUE(playFor(synth, 300ms, {noteOn(0, 60)}));
        synth.dssi()->select_program(synth.handle(), 0, 0);
        EXPECT_NEAR(notePitch(synth), OCTAVE_UP, 0.5);
        log = logSoFar();
    }
    EXPECT_NE(log.find(c.scanLine), std::string::npos) << log;
    if (c.once) {
        EXPECT_EQ(log.find(c.scanLine), log.rfind(c.scanLine)) << log;
    }
}

TEST_P(Hostile, WhileANotePlays) {
    const Case& c = GetParam();
    writeFile(home.modules() / "hot.py", shifted(0, 12));
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    ASSERT_TRUE(awaitPitch(synth, OCTAVE_UP, 5s));
    logSoFar();

    std::vector<snd_seq_event_t> on{noteOn(0, 69)};
    synth.run(4410, on);
    sleep(1);  // the file's time stamp moves on by a second at least
    c.plant(home.modules(), "0");
    // The held note plays its version to the end, through the loader's next passes.
    EXPECT_TRUE(playFor(synth, c.settle));
    EXPECT_NEAR(crossingFrequency(std::vector<float>(synth.output(), synth.output() + 441), 0, 441, int(RATE)),
                OCTAVE_UP, 20);
    std::vector<snd_seq_event_t> off{noteOff(0, 69)};
    synth.run(441, off);
    if (!c.loads) {
        EXPECT_NEAR(notePitch(synth), OCTAVE_UP, 0.5);
    }
    EXPECT_TRUE(playFor(synth, 300ms, {noteOn(0, 60)}));
    const std::string log = logSoFar();
    EXPECT_NE(log.find(c.reloadLine), std::string::npos) << log;
    if (c.once) {
        EXPECT_EQ(log.find(c.reloadLine), log.rfind(c.reloadLine)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, Hostile, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++found;
    return found;
}

// Runs body on a thread with a stack of the given size, as a host's audio thread may have.
void onThreadWithStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// repr() of a structure deeper than the stack of a host's audio thread holds,
// whatever recursion limit the patch set: a RecursionError, printed once.
constexpr const char* DEEP_REPR_IN_FRAMES =
    "from tobrelund import *\nimport sys\nsys.setrecursionlimit(10 ** 6)\nnested = []\n"
    "for _ in range(200000):\n    nested = [nested]\nprogram.index = 0\n"
    "def on():\n    A.toneflag, A.level, A.toneperiod = 1, 15, (note + 12).toneperiod()\n    repr(nested)\n";
constexpr size_t AUDIO_STACK = 512 * 1024;

TEST_F(HostileHost, DeepReprInFramesOnASmallAudioStackAtTheScan) {
    writeFile(home.modules() / "hot.py", DEEP_REPR_IN_FRAMES);
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    onThreadWithStack(AUDIO_STACK, [&] { EXPECT_TRUE(awaitPitch(synth, OCTAVE_UP, 5s)); });
    EXPECT_EQ(count(settledLog(), "RecursionError: maximum recursion depth exceeded"), 1u);
}

TEST_F(HostileHost, DeepReprInFramesOnASmallAudioStackAtAReload) {
    writeFile(home.modules() / "hot.py", shifted(0, 0));
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    onThreadWithStack(AUDIO_STACK, [&] {
        ASSERT_TRUE(awaitPitch(synth, 440, 5s));
        sleep(1);  // the file's time stamp moves on by a second at least
        writeFile(home.modules() / "hot.py", DEEP_REPR_IN_FRAMES);
        EXPECT_TRUE(awaitPitch(synth, OCTAVE_UP, 10s));
    });
    EXPECT_EQ(count(settledLog(), "RecursionError: maximum recursion depth exceeded"), 1u);
}

// A C extension made for one interpreter is refused in every instance's
// sub-interpreters, at the scan and at each instance's reload, never loaded.
TEST_F(HostileHost, NumpyIsRefusedInEverySubInterpreterOfTwoInstances) {
    writeFile(home.modules() / "hot.py", shifted(0, 12));
    home.addModule("np", "import numpy\nprogram.index = 1\ndef on(): pass");
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth first(library, RATE), second(library, RATE);
    for (Synth* synth : {&first, &second}) {
        synth->dssi()->select_program(synth->handle(), 0, 0);
        ASSERT_TRUE(awaitPitch(*synth, OCTAVE_UP, 5s));
    }
    sleep(1);
    home.addModule("hot", "import numpy\nprogram.index = 0\ndef on(): pass");
    std::this_thread::sleep_for(4s);  // each instance's loader has seen the change and tried it
    for (Synth* synth : {&first, &second}) EXPECT_NEAR(notePitch(*synth), OCTAVE_UP, 0.5);
    const std::string log = settledLog();
    EXPECT_EQ(count(log,
                    "Original error was: C extension module numpy.core._multiarray_umath is refused: only the "
                    "standard library's own are known to work in the sub-interpreters that patches run in"),
              3u)
        << log;
    EXPECT_EQ(count(log, "ERROR program [hot] Failed to reload module, program will not change.\n"), 2u) << log;
}

// A patch that closes standard error past the refusals (through ctypes) at
// import, and a file the host opens next, which gets descriptor 2: the log's
// lines go on reaching the host's standard error as it was, none the file.
TEST_F(HostileHost, TheLogKeepsItsOwnStandardErrorWhenAPatchClosesTheHostsOne) {
    writeFile(home.modules() / "hot.py", shifted(0, 12));
    home.addModule("closer", "import ctypes\nctypes.CDLL(None).close(2)\nprogram.index = 1\ndef on(): pass");
    const fs::path path = home.root() / "audio.raw";
    int file = -1;
    {
        const PluginLibrary library;
        ASSERT_NE(library.descriptor(), nullptr);
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(file, 2) << "the patch did not close descriptor 2";
        Synth synth(library, RATE);
        // The closer imported for the instance too, closing the host's file in its turn, as a host that plays it would.
        synth.dssi()->select_program(synth.handle(), 0, 1);
        notePitch(synth);  // its note waits for the import
        synth.dssi()->select_program(synth.handle(), 0, 0);
        EXPECT_TRUE(awaitPitch(synth, OCTAVE_UP, 5s));
    }
    const std::string log = logSoFar();  // puts the capture back over descriptor 2
    close(file);
    EXPECT_EQ(fs::file_size(path), 0u) << "the log wrote into the host's file";
    EXPECT_NE(log.find("DEBUG plugin LADSPA: instantiate"), std::string::npos) << log;
}

// A host that forks and whose child leaves through exit(): the child ends at
// once, and the parent's library goes on loading modules (its support module stays).
TEST_F(HostileHost, AForkedChildsExitLeavesTheLibraryToTheParent) {
    writeFile(home.modules() / "hot.py", shifted(0, 0));
    const PluginLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);
    ASSERT_TRUE(awaitPitch(synth, 440, 5s));
    const pid_t child = fork();
    if (child == 0) std::exit(0);  // runs the library's exit-time destructors in the child
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t ended = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < until;) {
        ended = waitpid(child, &status, WNOHANG);
        std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, child) << "the child hung in its exit";
    sleep(1);
    writeFile(home.modules() / "hot.py", shifted(0, 12));
    EXPECT_TRUE(awaitPitch(synth, OCTAVE_UP, 5s));
}

}  // namespace
