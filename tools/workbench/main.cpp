// tobrelund-workbench: serves the patch workbench, a web page for writing
// patches, on 127.0.0.1; with --render-child, one render for it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

#include "../dssi-render/error.h"
#include "options.h"
#include "render_child.h"
#include "workbench_server.h"

namespace {

std::string selfPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw UserError("cannot find this program's own file: " + error.message());
    return self.string();
}

int serve(const WorkbenchOptions& o) {
    // SIGINT and SIGTERM are waited for by one thread of ours, which stops the server.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    WorkbenchServer server(o, selfPath());
    std::printf("Tobrelund workbench: %s\n", server.url().c_str());
    std::fflush(stdout);
    std::thread waiter([&server, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        server.stop();
    });
    const bool served = server.listen();
    // Stopped some other way than by a signal: the waiter's signal comes from us.
    kill(getpid(), SIGTERM);
    waiter.join();
    return served ? 0 : 1;  // a stop by signal is a clean end
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const WorkbenchOptions o = parseWorkbenchOptions(argc, argv);
        if (o.renderChild) return renderChild();
        if (o.help) {
            std::fputs(WORKBENCH_USAGE, stdout);
            return 0;
        }
        return serve(o);
    } catch (const UserError& e) {
        std::fprintf(stderr, "tobrelund-workbench: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tobrelund-workbench: failed: %s\n", e.what());
    }
    return 1;
}
