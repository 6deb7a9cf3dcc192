// SPDX-License-Identifier: GPL-2.0-or-later
// A host that serialises its calls to plug-ins: one lock around instantiate
// and cleanup, which its log:log function takes too. The plug-in's log thread
// waits in that function while the host holds the lock; the host's calls must
// not wait for the log thread meanwhile. Run in a child process, so that a
// hang is a failure after a bound and not the end of the test run.

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lilv_host.h"
#include "lv2_home.h"

namespace {

using namespace std::chrono_literals;

// The host's log: every message waits for the host's lock, as the host's own log window would.
class SerialisedLog {
public:
    explicit SerialisedLog(std::recursive_mutex& host) : _host(host) {}
    LV2_Log_Log* feature() { return &_log; }
    bool saw(const std::string& part) {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (const std::string& line : _lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::string summary() {
        const std::lock_guard<std::mutex> lock(_mutex);
        std::size_t module = 0;
        for (const std::string& line : _lines) module += line.starts_with("line ");
        std::string text =
            std::to_string(_lines.size()) + " lines, " + std::to_string(module) + " of the module, the last ones:\n";
        for (std::size_t i = _lines.size() > 5 ? _lines.size() - 5 : 0; i < _lines.size(); ++i) text += _lines[i];
        return text;
    }

private:
    static int vprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
        auto* self = static_cast<SerialisedLog*>(h);
        const std::lock_guard<std::recursive_mutex> host(self->_host);
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        const std::lock_guard<std::mutex> lock(self->_mutex);
        self->_lines.push_back(text);
        return n;
    }
    static int printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = vprintf(h, type, format, args);
        va_end(args);
        return n;
    }

    std::recursive_mutex& _host;
    std::mutex _mutex;
    std::vector<std::string> _lines;
    LV2_Log_Log _log{this, printf, vprintf};
};

// A module that writes more lines than the log's queue holds each time it is imported.
std::string chatty(int lines) {
    return "import sys\nprogram.index = 0\nfor i in range(" + std::to_string(lines) +
           "):\n    print('line', i, file=sys.stderr)\ndef on(): pass\n";
}

// What the child reports: empty when all went well.
// The report of lines dropped goes to the host's log, or to standard error
// (errors) when it comes while no instance has a log.
std::string serialisedSession(const Lv2Home& home, const std::filesystem::path& errors) {
    Lv2World world;
    if (!world.plugin()) return "no plug-in";
    std::recursive_mutex host;
    SerialisedLog log(host);
    const LV2_Feature map{LV2_URID__map, world.urids().mapFeature()};
    const LV2_Feature unmap{LV2_URID__unmap, world.urids().unmapFeature()};
    const LV2_Feature logFeature{LV2_LOG__log, log.feature()};
    const LV2_Feature* features[] = {&map, &unmap, &logFeature, nullptr};
    auto cycle = [&](bool reload) {
        LilvInstance* instance = lilv_plugin_instantiate(world.plugin(), 44100, features);
        if (!instance) return false;
        lilv_instance_activate(instance);
        if (reload) {
            // The log thread waits in the host's log from the first line on,
            // and the reload's lines fill the log's queue meanwhile.
            std::this_thread::sleep_for(1100ms);  // the file's time stamp moves on
            home.addModule("chatty", chatty(3001));
            std::this_thread::sleep_for(2500ms);  // the loader's next pass has imported it
        }
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        return true;
    };
    {
        const std::lock_guard<std::recursive_mutex> serialised(host);
        for (int i = 0; i < 3; ++i)
            if (!cycle(i == 0)) return "instantiate failed";
    }
    // The lines that did not fit are counted and said once the log moves again.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (!cycle(false)) return "instantiate failed";
        std::ifstream file(errors);
        const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (log.saw(" line(s) dropped.") || written.find("WARN log ") != std::string::npos) return "";
        std::this_thread::sleep_for(100ms);
    }
    return "no line said that lines were dropped: " + log.summary();
}

TEST(Lv2SerialisingHost, ItsCallsNeverWaitForTheLogThreadThatWaitsForItsLock) {
    const Lv2Home home;
    home.useModules();
    home.addModule("chatty", chatty(3000));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        const std::filesystem::path errors = home.root() / "stderr";
        const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDERR_FILENO);
        const std::string failure = serialisedSession(home, errors);
        if (write(report[1], failure.data(), failure.size()) < 0) _exit(3);
        _exit(failure.empty() ? 0 : 1);
    }
    close(report[1]);
    int status = 0;
    pid_t ended = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < until;) {
        ended = waitpid(child, &status, WNOHANG);
        if (!ended) std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::string failure;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, std::size_t(n));
    close(report[0]);
    ASSERT_EQ(ended, child) << "the host hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure << " (status " << status << ")";
}

}  // namespace
