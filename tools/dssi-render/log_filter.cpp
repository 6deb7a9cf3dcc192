// SPDX-License-Identifier: GPL-2.0-or-later
#include "log_filter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "stop_signals.h"

namespace {

// In-band commands from the renderer to the filter, as an application program
// command: terminals show nothing for one should it ever reach them.
const char COMMAND_START[] = "\x1b_dssi-render ";
const char COMMAND_END[] = "\x1b\\";
constexpr int BAR_WIDTH = 40;
// How long a render has to finish its file after SIGINT or SIGTERM before it is ended.
constexpr std::chrono::seconds GRACE{3};

bool filtering = false;
bool terminal = false;
volatile pid_t child = 0;
volatile std::sig_atomic_t signals = 0;  // stop signals the parent has passed on

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void sendCommand(const std::string& command) {
    // One write, so that it never mixes with a line another thread writes.
    writeAll(STDERR_FILENO, COMMAND_START + command + COMMAND_END);
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The plug-in's form: LEVEL, a space, the logger's name, a space, the message.
bool logLineOf(const std::string& line, const char* level) {
    if (!startsWith(line, level)) return false;
    const size_t name = std::strlen(level);
    const size_t space = line.find(' ', name);
    return space != std::string::npos && space > name;
}

bool passesQuiet(const std::string& line) {
    if (logLineOf(line, "DEBUG ") || logLineOf(line, "INFO ")) return false;
    // What the plug-in's configuration step prints while it looks for libtobrelund.py.
    if (startsWith(line, "Scanning: ") || startsWith(line, "Reading config: ")) return false;
    return true;
}

class Filter {
public:
    Filter(int out, bool quiet) : _out(out), _quiet(quiet) {}

    // The render has opened its output, and so has emptied any file of that name.
    bool outputOpened() const { return _outputOpened; }

    void feed(const char* data, size_t n) {
        _pending.append(data, n);
        constexpr size_t START = sizeof COMMAND_START - 1, END = sizeof COMMAND_END - 1, LONGEST = 64;
        size_t at = 0;  // where the line being read starts
        for (;;) {
            const size_t newline = _pending.find('\n', at);
            const size_t limit = newline == std::string::npos ? _pending.size() : newline;
            // A command holds no newline, so one that starts in this line ends in it.
            const std::string_view text(_pending.data(), limit);
            const size_t command = text.find(COMMAND_START, at);
            if (command != std::string_view::npos) {
                const size_t body = command + START;
                const size_t end = text.find(COMMAND_END, body);
                if (end != std::string_view::npos) {
                    run(_pending.substr(body, end - body));
                    _pending.erase(command, end + END - command);
                    continue;
                }
                if (newline == std::string::npos && limit - body < LONGEST) break;  // the rest is still in the pipe
            }
            if (newline == std::string::npos) break;
            line(_pending.substr(at, newline + 1 - at));
            at = newline + 1;
        }
        _pending.erase(0, at);
    }

    void finish() {
        if (!_pending.empty()) line(_pending + "\n");
        _pending.clear();
        if (!_bar.empty()) writeAll(_out, "\n");
        _bar.clear();
    }

private:
    void line(const std::string& text) {
        if (_quiet && !passesQuiet(text)) return;
        // Clear the bar's line, write the line, draw the bar again below it.
        std::string out;
        if (!_bar.empty()) out = "\r" + std::string(_bar.size(), ' ') + "\r";
        out += text;
        out += _bar;
        writeAll(_out, out);
    }

    void run(const std::string& command) {
        if (command == "opened") _outputOpened = true;
        if (!terminal || command == "opened") return;
        if (command == "end") {
            if (!_bar.empty()) writeAll(_out, "\n");
            _bar.clear();
            return;
        }
        const int percent = std::atoi(command.c_str());
        const int filled = percent * BAR_WIDTH / 100;
        char bar[BAR_WIDTH + 1];
        for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
        bar[BAR_WIDTH] = 0;
        char text[80];
        std::snprintf(text, sizeof text, "rendering [%s] %3d%%", bar, percent);
        _bar = text;
        writeAll(_out, "\r" + _bar);
    }

    int _out;
    bool _quiet;
    std::string _pending;
    std::string _bar;  // as drawn on the last line, empty when there is none
    bool _outputOpened = false;
};

void forward(int signal) {
    signals = signals + 1;
    if (child > 0) kill(child, signal);
}

// What ending the render left of its output, in words.
std::string endOutput(const std::string& output, bool opened) {
    if (output == "-") return opened ? "standard output ends unfinished" : "nothing was written to standard output";
    if (!opened) return output + " was not written";
    std::error_code ec;
    if (std::filesystem::is_regular_file(output, ec) && std::filesystem::remove(output, ec))
        return "removed " + output + ", which it had not finished";
    return output + " is left unfinished";
}

[[noreturn]] void runFilter(int in, bool quiet, const std::string& output) {
    using Clock = std::chrono::steady_clock;
    Filter filter(STDERR_FILENO, quiet);
    char buffer[65536];
    int status = 0;
    bool exited = false, ended = false;
    std::optional<Clock::time_point> deadline;  // from the first stop signal on
    for (;;) {
        int wait = 200;
        if (signals && !deadline) deadline = Clock::now() + GRACE;
        // A second signal, or a render that outlives its grace, is ended here: a plug-in
        // that hangs in a block or at load never comes back to look at the first.
        if (!exited && !ended && deadline && (signals > 1 || Clock::now() >= *deadline)) {
            kill(child, SIGKILL);
            ended = true;
        }
        if (deadline && !ended)
            wait = int(std::clamp<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count() + 1, 1, 200));
        pollfd fd{in, POLLIN, 0};
        const int ready = poll(&fd, 1, exited ? 0 : wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            const ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                filter.feed(buffer, size_t(n));
                continue;
            }
            break;  // end of file: every writer has gone
        }
        if (exited) break;  // what the child wrote is read; a process it left behind may hold the pipe
        if (waitpid(child, &status, WNOHANG) == child) exited = true;
    }
    filter.finish();
    if (!exited)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    if (ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        const std::string why = signals > 1 ? "a second signal ended the render"
                                            : "the render did not stop within " + std::to_string(GRACE.count()) +
                                                  " s of the signal, so it was ended";
        std::fprintf(stderr, "dssi-render: interrupted: %s; %s\n", why.c_str(),
                     endOutput(output, filter.outputOpened()).c_str());
        std::_Exit(130);
    }
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    const int killer = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // As a shell would, say nothing of a reader that went away.
    if (killer != SIGPIPE)
        std::fprintf(stderr, "dssi-render: failed: the render was killed by signal %d (%s)\n", killer,
                     strsignal(killer));
    std::_Exit(128 + killer);
}

}  // namespace

void startLogFilter(bool quiet, const std::string& output) {
    terminal = isatty(STDERR_FILENO);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC)) return;  // unfiltered is better than not at all
    const pid_t parent = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);  // dup2 clears close-on-exec on the copy
        close(fds[1]);
        filtering = true;
        // Should the filter go, finish the file as after SIGTERM. (SIGPIPE keeps its
        // default: a plug-in may not live through writes to a closed standard error.)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) raise(SIGTERM);
        return;
    }
    close(fds[1]);
    child = pid;
    // A signal for the render reaches the filter when it is sent to the process the shell
    // started; the render finishes its file and exits, and the filter with it.
    onStopSignals(forward);
    std::signal(SIGPIPE, SIG_IGN);  // a reader of standard error that goes away costs its lines, not the render
    runFilter(fds[0], quiet, output);
}

void outputOpened() {
    if (filtering) sendCommand("opened");
}

bool progressBarPossible() { return filtering && terminal; }

void sendProgress(int percent) {
    if (progressBarPossible()) sendCommand(std::to_string(percent));
}

void endProgress() {
    if (progressBarPossible()) sendCommand("end");
}
