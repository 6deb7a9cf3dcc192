// SPDX-License-Identifier: GPL-2.0-or-later
// tobrelund-workbench: serves the patch workbench, a web page for writing
// patches, on 127.0.0.1; with --render-child, one render for it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

#include "../dssi-render/error.h"
#include "options.h"
#include "render_child.h"
#include "workbench_server.h"

namespace {

// The synthesiser's static objects log as they are built and destroyed; the
// user of the server sees its URL and its own errors only. Loggers have priority 101.
class QuietStderr {
public:
    QuietStderr() : _saved(dup(STDERR_FILENO)) { hush(); }
    void hush() const {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDERR_FILENO), close(null);
    }
    void speak() const {
        if (_saved >= 0) dup2(_saved, STDERR_FILENO);
    }

private:
    const int _saved;
};
const QuietStderr QUIET __attribute__((init_priority(102)));

std::string selfPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw UserError("cannot find this program's own file: " + error.message());
    return self.string();
}

// SIGINT and SIGTERM, from any thread, wake the one that stops the server.
int stopPipe[2] = {-1, -1};

extern "C" void onStop(int) {
    const char byte = 0;
    (void)!write(stopPipe[1], &byte, 1);
}

void catchStops() {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) throw UserError("cannot make a pipe for the stop signals");
    struct sigaction action = {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int serve(const WorkbenchOptions& o) {
    catchStops();
    WorkbenchServer server(o, selfPath());
    std::printf("Tobrelund workbench: %s\n", server.url().c_str());
    std::fflush(stdout);
    std::thread waiter([&server] {
        char byte;
        while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        server.stop();
    });
    const bool served = server.listen();
    onStop(0);  // stopped some other way: the waiter ends too
    waiter.join();
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QUIET.speak();
    int status = 1;
    try {
        const WorkbenchOptions o = parseWorkbenchOptions(argc, argv);
        if (o.renderChild) return renderChild();
        if (o.help) {
            std::fputs(WORKBENCH_USAGE, stdout);
            status = 0;
        } else if (o.version) {
            std::printf("tobrelund-workbench %s\n", TOBRELUND_VERSION);
            status = 0;
        } else {
            status = serve(o);
        }
    } catch (const UserError& e) {
        std::fprintf(stderr, "tobrelund-workbench: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tobrelund-workbench: failed: %s\n", e.what());
    }
    QUIET.hush();
    return status;
}
