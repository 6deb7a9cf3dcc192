// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The real tobrelund-workbench, started on port 0 over a folder of the test's
// own, and cpp-httplib's client talking to it as the page would (or would not).

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Starts the workbench as a child process with its standard output on a pipe, and reads the first
// line it prints to learn the port and the token. The constructor cannot report failure, so a test
// must check that port() is above 0 before using client(). The destructor ends the child and
// expects exit status 0.
extern char** environ;

class WorkbenchProcess {
public:
    // folder: the patch folder; a page of one index.html and assets/page.js is made beside it.
    explicit WorkbenchProcess(const std::string& folder) {
        _web.write("index.html", "<!doctype html><title>workbench</title>");
        _web.write("assets/page.js", "// the page");
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::vector<std::string> args = {WORKBENCH, "--folder",  folder,       "--port",    "0",
                                               "--web",   _web.path(), "--examples", EXAMPLES_DIR};
        // These pointers lead into args, which must live until the spawn returns; the list has to
        // end in a null pointer.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, WORKBENCH, &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Without this the parent would hold a write end itself, and fgets would wait forever on a
        // child that died without printing.
        close(out[1]);
        _out = fdopen(out[0], "r");
        char line[256] = {};
        if (_pid > 0 && _out && std::fgets(line, sizeof line, _out)) _line = line;
        unsigned port = 0;
        char token[64] = {};
        // Both values must be found, or the port stays -1. The width 63 leaves room for the
        // terminating zero in token.
        if (std::sscanf(_line.c_str(), "Tobrelund workbench: http://127.0.0.1:%u/?token=%63s", &port, token) == 2) {
            _port = int(port);
            _token = token;
        }
    }
    ~WorkbenchProcess() {
        if (alive()) {
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the workbench did not end cleanly";
        }
        if (_out) std::fclose(_out);
    }
    WorkbenchProcess(const WorkbenchProcess&) = delete;
    WorkbenchProcess& operator=(const WorkbenchProcess&) = delete;

    // waitpid gives 0 while the child runs. Once it has ended, the first call reaps it and later
    // ones fail, so the answer stays false.
    bool alive() const { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }
    int port() const { return _port; }
    const std::string& token() const { return _token; }
    const std::string& line() const { return _line; }

    // A client addressed as the page is: Host 127.0.0.1:PORT, the token's header.
    httplib::Client client(bool withToken = true) const {
        httplib::Client c("127.0.0.1", _port);
        c.set_read_timeout(std::chrono::seconds(20));
        if (withToken) c.set_default_headers({{"X-Tobrelund-Token", _token}});
        return c;
    }

private:
    TempDir _web{"tobrelund-web"};
    pid_t _pid = -1;
    // Kept open as long as the child may print: writing to a pipe without a reader raises SIGPIPE.
    FILE* _out = nullptr;
    std::string _line, _token;
    int _port = -1;
};
