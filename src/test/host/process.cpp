// SPDX-License-Identifier: GPL-2.0-or-later
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

// Starts a child with fork and execv and gathers its two output streams into _result. The
// constructor keeps the read ends in _fds; pump drains whichever is ready and sets a descriptor to
// -1 at its end, which tells collectUntil and finish that nothing more will come. finish reaps the
// child and resets _pid, so a later call or the destructor does not wait again.
Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool onTerminal) {
    int outPipe[2], errPipe[2] = {-1, -1}, terminal = -1, replica = -1;
    if (pipe(outPipe)) {
        _result.err = "pipe failed";
        return;
    }
    if (onTerminal ? openpty(&terminal, &replica, nullptr, nullptr, nullptr) : pipe(errPipe)) {
        close(outPipe[0]);
        close(outPipe[1]);
        _result.err = "no pipe";
        return;
    }
    _pid = fork();
    if (_pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(onTerminal ? replica : errPipe[1], STDERR_FILENO);
        // Set after the fork, so the test's own environment stays unchanged.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test.
        _exit(127);
    }
    // While the parent held a write end, reading would never reach the end of the stream.
    close(outPipe[1]);
    if (onTerminal) close(replica);
    else close(errPipe[1]);
    _fds[0] = outPipe[0];
    _fds[1] = onTerminal ? terminal : errPipe[0];
}

Process::~Process() {
    if (_pid > 0) finish();
}

// Reads what is there; false once both outputs are closed.
bool Process::pump(int timeoutMs) {
    // poll ignores negative descriptors, so a closed stream can keep its slot.
    pollfd fds[2] = {{_fds[0], POLLIN, 0}, {_fds[1], POLLIN, 0}};
    if (_fds[0] < 0 && _fds[1] < 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (_fds[i] < 0 || !fds[i].revents) continue;
        char buf[4096];
        const ssize_t n = read(_fds[i], buf, sizeof buf);
        if (n <= 0) {  // a pseudo-terminal whose other side has closed reads as an error
            close(_fds[i]);
            _fds[i] = -1;
        } else {
            (i == 0 ? _result.out : _result.err).append(buf, size_t(n));
        }
    }
    return _fds[0] >= 0 || _fds[1] >= 0;
}

bool Process::collectUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        // Asks done() once more, as the last pump may have brought the awaited output.
        if (std::chrono::steady_clock::now() > end || !pump(10)) return done();
    }
    return true;
}

ProcessResult Process::finish() {
    if (_pid <= 0) return _result;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a render that takes a minute has hung
    while (pump(100))
        if (std::chrono::steady_clock::now() > end) {
            kill(_pid, SIGKILL);
            break;
        }
    for (int& fd : _fds)
        if (fd >= 0) close(fd), fd = -1;
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    // A child ended by a signal, such as the SIGKILL above, keeps exitCode at -1.
    if (WIFEXITED(status)) _result.exitCode = WEXITSTATUS(status);
    return _result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         bool onTerminal) {
    return Process(argv, env, onTerminal).finish();
}
