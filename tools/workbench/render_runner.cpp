// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "render_answer.h"

// Hands a request to a child process through a pipe and makes JSON of what comes back. render()
// takes the waiting child, starts its successor, sends the request, closes the input and reads
// until the child's output ends or the deadline passes. Then it closes the child's pipes, kills it
// if late and reaps it. Timeouts, deaths by signal and unreadable answers become failed answers.
// Threads share one changing thing, the waiting child, under the mutex.
extern char** environ;

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take just part of the text, so the next round goes on from done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Everything until the end of fd, or false when the deadline came first.
bool readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
    char buf[65536];
    for (;;) {
        // Worked out anew each round, so neither interruptions nor output in small pieces can
        // stretch the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the time ran out. A poll error counts as the end of the output, and the exit
        // status and the parsing then decide.
        if (ready <= 0) return ready == 0 ? false : true;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        text.append(buf, size_t(n));
    }
}

}  // namespace

// spawn() reads _executable, so _waiting has to stay declared after it in the class.
RenderRunner::RenderRunner(std::string executable, std::chrono::milliseconds limit)
    : _executable(std::move(executable)), _limit(limit), _waiting(spawn()) {}

RenderRunner::~RenderRunner() {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (_waiting) finish(*_waiting, true);
}

std::optional<RenderRunner::Child> RenderRunner::spawn() const {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of children started by other threads. A stray copy of
    // in[1] would keep this child from seeing the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so they survive as the child's
    // descriptors 0 and 1.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child of its own process group, so that a kill reaches whatever it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    // With an empty mask the child does not inherit signals that the calling thread has blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    char* argv[] = {const_cast<char*>(_executable.c_str()), const_cast<char*>("--render-child"), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, _executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    // The parent's copies of the child's ends are closed by now; an open out[1] would keep
    // readUntil() from meeting the end.
    if (failed) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    return Child{pid, in[1], out[0]};
}

// Closes and, if asked, kills, but does not reap: render() calls waitpid() afterwards.
void RenderRunner::finish(Child& child, bool kill) {
    if (child.in >= 0) ::close(child.in);
    if (child.out >= 0) ::close(child.out);
    child.in = child.out = -1;
    // The negative pid addresses the whole process group.
    if (kill) ::kill(-child.pid, SIGKILL), ::kill(child.pid, SIGKILL);
}

Json RenderRunner::render(const Json& request) {
    std::optional<Child> child;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Taken and replaced under one lock, so two renders cannot get the same child.
        child = std::move(_waiting);
        _waiting = spawn();  // the next render's, warming while this one runs
    }
    const std::string text = request.dump();
    bool sent = false;
    // A waiting child that died meanwhile takes no request: one fresh one then.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!child) child = spawn();
        if (!child) return failedRender("Crash", std::string("the render could not start: ") + std::strerror(errno));
        sent = writeAll(child->in, text);
        if (!sent) {
            finish(*child, true);
            while (waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            child.reset();
        }
    }
    if (!sent) return failedRender("Crash", "the render could not start: its process took no request");
    // The limit counts from here, after the request is sent; a child started just now may spend
    // part of it on starting Python.
    const auto deadline = std::chrono::steady_clock::now() + _limit;
    std::string answer;
    ::close(child->in);
    // The child reads until this end closes. The -1 keeps finish() from closing the same number
    // again, which another thread may have been given meanwhile.
    child->in = -1;
    const bool ended = readUntil(child->out, deadline, answer);
    finish(*child, !ended);
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        // A limit of 5000 ms prints as 5.000000, cut to 5.0.
        return failedRender("Timeout", "the render took longer than " +
                                           std::to_string(double(_limit.count()) / 1000.0).substr(0, 3) +
                                           " s and was stopped: a loop that never ends, at import or in a frame?");
    }
    if (WIFSIGNALED(status))
        return failedRender("Crash", std::string("the render crashed (") + strsignal(WTERMSIG(status)) +
                                         "): the patch took the process down");
    try {
        return Json::parse(answer);
    } catch (const JsonError&) {
        return failedRender("Crash", "the render ended without an answer (exit status " +
                                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
}
