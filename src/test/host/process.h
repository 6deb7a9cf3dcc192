// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Runs a program and hands back its exit code and output.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode;     // -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// A program started with extra environment entries added to (or replacing) the
// test's own; with onTerminal its standard error is a pseudo-terminal.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool onTerminal);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return _pid; }
    // Standard error collected so far.
    const std::string& err() const { return _result.err; }
    // Collects output until done() holds or the program closes its output; false after timeoutSeconds.
    bool collectUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Collects the rest of the output and waits for the exit; a program that takes a minute is killed.
    ProcessResult finish();

private:
    bool pump(int timeoutMs);

    pid_t _pid = -1;
    int _fds[2] = {-1, -1};  // standard output, standard error
    ProcessResult _result{-1, "", ""};
};

// Runs the program to completion.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         bool onTerminal = false);
