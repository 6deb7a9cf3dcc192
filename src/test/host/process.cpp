#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, size_t(n));
    }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         bool onTerminal) {
    int outPipe[2], errPipe[2] = {-1, -1}, terminal = -1, replica = -1;
    if (pipe(outPipe)) return {-1, "", "pipe failed"};
    if (onTerminal ? openpty(&terminal, &replica, nullptr, nullptr, nullptr) : pipe(errPipe)) return {-1, "", "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(onTerminal ? replica : errPipe[1], STDERR_FILENO);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    int errFd = onTerminal ? terminal : errPipe[0];
    if (onTerminal) close(replica); else close(errPipe[1]);
    ProcessResult result{-1, "", ""};
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open) {
        if (poll(fds, 2, 60000) <= 0) break;  // a render that takes a minute has hung
        for (auto& f : fds) {
            if (f.fd < 0 || !f.revents) continue;
            char buf[4096];
            const ssize_t n = read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                --open;
            } else {
                (&f == &fds[0] ? result.out : result.err).append(buf, size_t(n));
            }
        }
    }
    if (open) kill(pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) drain(f.fd, &f == &fds[0] ? result.out : result.err), close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}
