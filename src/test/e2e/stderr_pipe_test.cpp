// SPDX-License-Identifier: GPL-2.0-or-later
// A host whose standard error is a pipe that nobody reads: the audio thread's
// lines wait in the queue (or are counted as dropped) and rendering goes on;
// the loader thread, cleanup and unloading never wait for the pipe either. A
// standard error that is closed costs its lines and nothing else.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
#include "support/stderr_redirect.h"
#include "synth_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned long RATE = 44100;

// Reads what the pipe holds until the text has part in it or five seconds pass.
std::string readUntil(int fd, const std::string& part) {
    std::string text;
    char buf[65536];
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) text.append(buf, size_t(n));
        if (text.find(part) != std::string::npos) break;
        if (n <= 0) std::this_thread::sleep_for(5ms);
    }
    return text;
}

// A pipe whose writers would block now, as a host's full pipe: the read end, which nobody reads, and the write end.
bool fillPipe(int fds[2]) {
    if (pipe(fds)) return false;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (write(fds[1], "x", 1) == 1) {
    }
    fcntl(fds[1], F_SETFL, 0);
    return true;
}

// Runs body in a child process: its exit code, or -1 when it has not exited
// within half a minute (a hang, far beyond any slow machine), when it is killed.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The pitch a note plays now, 0 for silence.
double pitchNow(Synth& synth) {
    const auto out = synth.render(4410, {noteOn(0, 69)});
    synth.render(2000, {noteOff(0, 69)});
    return crossingFrequency(out, 1000, 4410, int(RATE));
}

bool awaitPitch(Synth& synth, double hz) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (std::abs(pitchNow(synth) - hz) < 0.5) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A module that prints as it loads and plays the note shifted by octaves.
std::string tune(int octaves, int index = 0) {
    return "print('loading', " + std::to_string(octaves) +
           ")\n"
           "program.index = " +
           std::to_string(index) +
           "\n"
           "def on():\n"
           "    A.toneflag = 1\n"
           "    A.level = 15\n"
           "    A.toneperiod = (note + " +
           std::to_string(12 * octaves) + ").toneperiod()\n";
}

// What a child's exit code means.
const char* const OUTCOMES[] = {"ok",
                                "no pipe",
                                "no instance",
                                "the first reload never played",
                                "the reload after a failing one never played",
                                "the failing reload changed the sound"};

std::string outcome(int code) {
    if (code == -1) return "hung";
    return code >= 0 && code < int(std::size(OUTCOMES)) ? OUTCOMES[code] : "died: " + std::to_string(code);
}

TEST(StderrPipe, AFullPipeNeverHangsTheLoaderCleanupOrUnload) {
    ModulesHome home;
    home.useModules();
    home.addModule("tune", tune(1));
    const int code = inChild([&] {
        int fds[2];
        if (!fillPipe(fds)) return 1;
        // Full before the load: the host's own thread logs into it too.
        const StderrRedirect redirect(fds[1], true);
        {
            const PluginLibrary library;
            Synth synth(library, RATE);
            if (!synth) return 2;
            synth.dssi()->select_program(synth.handle(), 0, 0);
            if (!awaitPitch(synth, 2e6 / (16 * 142))) return 3;
            // The loader logs each reload, and a failing one's traceback.
            home.addModule("tune", tune(2) + "    this is no Python\n");
            for (auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;)
                if (std::abs(pitchNow(synth) - 2e6 / (16 * 142)) >= 0.5) return 5;
            home.addModule("tune", tune(0));
            if (!awaitPitch(synth, 2e6 / (16 * 284))) return 4;
        }  // cleanup, then dlclose
        return 0;
    });
    EXPECT_EQ(code, 0) << outcome(code);
}

// Writes to a closed standard error fail (SIGPIPE ignored, as hosts often do):
// Python printing a module's syntax error into it once never came back.
TEST(StderrPipe, AClosedStandardErrorNeverHangsTheLoad) {
    ModulesHome home;
    home.useModules();
    home.addModule("broken", "program.index = 0\ndef on(:\n    pass\n");
    home.addModule("tune", tune(1, 1));
    const int code = inChild([] {
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds)) return 1;
        const StderrRedirect redirect(fds[1], true);
        close(fds[0]);
        close(fds[1]);
        {
            const PluginLibrary library;
            Synth synth(library, RATE);
            if (!synth) return 2;
            synth.dssi()->select_program(synth.handle(), 0, 1);
            if (!awaitPitch(synth, 2e6 / (16 * 142))) return 3;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << outcome(code);
}

TEST(StderrPipe, AFullPipeNeverStallsRendering) {
    ModulesHome home;
    home.useModules();
    home.addModule("chatty",
                   "program.index = 0\n"
                   "def on():\n"
                   "    print('frame', note.onframe)\n"
                   "    A.toneflag = 1\n"
                   "    A.level = 15\n"
                   "    A.toneperiod = (note + 12).toneperiod()\n");
    const PluginLibrary library;
    Synth synth(library, RATE);
    synth.dssi()->select_program(synth.handle(), 0, 0);

    int fds[2];
    ASSERT_TRUE(fillPipe(fds));
    StderrRedirect redirect(fds[1], true);

    // A minute of notes, each frame printing: far more lines than the queue holds.
    std::vector<snd_seq_event_t> events;
    for (unsigned at = 0; at < 60 * RATE; at += 4410) {
        events.push_back(noteOn(at, 69));
        events.push_back(noteOff(at + 4000, 69));
    }
    const auto out = synth.render(60 * RATE, events);
    EXPECT_NEAR(crossingFrequency(out, 1000, 4000, int(RATE)), 2e6 / (16 * 142), 0.5);  // the patch played throughout

    // Once the pipe is read again, the queued lines come out, and then the count of the others.
    std::string text = readUntil(fds[0], "DEBUG chip ON");
    std::this_thread::sleep_for(100ms);
    synth.render(100, {noteOn(0, 60)});
    text += readUntil(fds[0], " line(s) dropped.\n");
    redirect.restore();
    close(fds[0]);
    close(fds[1]);
    EXPECT_NE(text.find("frame 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nWARN log "), std::string::npos)
        << text.substr(text.size() - std::min<size_t>(text.size(), 2000));
}

}  // namespace
