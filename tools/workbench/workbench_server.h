// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The workbench's HTTP server on 127.0.0.1: every request through the guard,
// bodies bounded, then the page and the API.

#include <httplib.h>

#include <memory>
#include <string>

#include "options.h"
#include "patch_folder.h"
#include "render_runner.h"
#include "request_guard.h"

class WorkbenchServer {
public:
    // Binds the port; throws UserError when it cannot.
    WorkbenchServer(const WorkbenchOptions& options, const std::string& executable);

    int port() const { return _port; }
    std::string url() const;
    // Serves until stop().
    bool listen();
    void stop() { _http.stop(); }

    static constexpr size_t MAX_BODY = 2 * 1024 * 1024;

private:
    httplib::Server _http;
    const PatchFolder _folder;
    const std::unique_ptr<const PatchFolder> _examples;
    RenderRunner _renderer;
    const std::string _token;
    int _port = -1;
    std::unique_ptr<RequestGuard> _guard;
};
