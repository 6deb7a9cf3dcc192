// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How often a thread of ours has gone to sleep: its voluntary context switches,
// which stay the same while it sleeps and grow at each wake-up.

#include <dirent.h>

#include <fstream>
#include <optional>
#include <string>

// The voluntary context switches so far of this process's thread called name; none when there is none.
inline std::optional<long> voluntarySwitches(const std::string& name) {
    DIR* const tasks = opendir("/proc/self/task");
    if (!tasks) return std::nullopt;
    std::optional<long> switches;
    while (const dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stol(line.substr(24));
    }
    closedir(tasks);
    return switches;
}
