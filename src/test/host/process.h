#pragma once
// Runs a program to completion and hands back its exit code and output.

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode;      // -1 when it did not exit normally
    std::string out;   // standard output
    std::string err;   // standard error
};

// Extra environment entries are added to (or replace) the test's own; with
// onTerminal the child's standard error is a pseudo-terminal.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         bool onTerminal = false);
