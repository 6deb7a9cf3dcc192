// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Renders in child processes: this executable again in its --render-child
// mode, one process per render, so a patch that hangs, eats memory or crashes
// takes only its child down. One child is started ahead and waits, its Python
// already up, so that a render pays for neither the start nor the runtime.
// A render that has not answered within the time limit is killed.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "json.h"

class RenderRunner {
public:
    RenderRunner(std::string executable, std::chrono::milliseconds limit);
    ~RenderRunner();
    RenderRunner(const RenderRunner&) = delete;
    RenderRunner& operator=(const RenderRunner&) = delete;

    // The child's answer to the request; a timeout or a crash is an answer with
    // its "errors" entry. Any thread.
    Json render(const Json& request);

private:
    struct Child {
        pid_t pid = -1;
        int in = -1, out = -1;  // its standard input and output
    };
    std::optional<Child> spawn() const;
    static void finish(Child& child, bool kill);

    const std::string _executable;
    const std::chrono::milliseconds _limit;
    std::mutex _mutex;
    std::optional<Child> _waiting;  // guarded by _mutex
};
