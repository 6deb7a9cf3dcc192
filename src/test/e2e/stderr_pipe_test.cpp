// A host whose standard error is a pipe that nobody reads: the audio thread's
// lines wait in the queue (or are counted as dropped) and rendering goes on.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "modules_home.h"
#include "../host/wav_file.h"
#include "signal.h"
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
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (write(fds[1], "x", 1) == 1) {
    }
    fcntl(fds[1], F_SETFL, 0);  // a writer would block now, as on a host's full pipe
    const int saved = dup(STDERR_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);

    // A minute of notes, each frame printing: far more lines than the queue holds.
    std::vector<snd_seq_event_t> events;
    for (unsigned at = 0; at < 60 * RATE; at += 4410) {
        events.push_back(noteOn(at, 69));
        events.push_back(noteOff(at + 4000, 69));
    }
    const auto out = synth.render(60 * RATE, events);
    EXPECT_NEAR(crossingFrequency(out, 1000, 4000, int(RATE)), 2e6 / (16 * 142), 0.5);  // the patch played throughout

    // Once the pipe is read again, the queued lines come out, and then the count of the others.
    std::string text = readUntil(fds[0], "DEBUG state ON");
    std::this_thread::sleep_for(100ms);
    synth.render(100, {noteOn(0, 60)});
    text += readUntil(fds[0], " line(s) dropped.\n");
    dup2(saved, STDERR_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(saved);
    close(savedOut);
    close(fds[0]);
    close(fds[1]);
    EXPECT_NE(text.find("frame 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nWARN log "), std::string::npos) << text.substr(text.size() - std::min<size_t>(text.size(), 2000));
}

}  // namespace
