// SPDX-License-Identifier: GPL-2.0-or-later
#include "workbench_server.h"

#include <chrono>

#include "../dssi-render/error.h"
#include "api_routes.h"
#include "json.h"
#include "page_routes.h"
#include "token.h"

namespace {

// Sets up the HTTP server and its answers to failed requests. The constructor binds the port,
// builds the guard from that port and the token, installs the handlers and adds the routes. A
// request meets the guard before routing, and refusals go out as JSON with an error text. url()
// and listen() build on the port bound there.
std::unique_ptr<const PatchFolder> examplesFolder(const std::string& dir) {
    try {
        return std::make_unique<const PatchFolder>(dir, false);
    } catch (const UserError&) {
        return nullptr;  // the page offers no examples
    }
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Json(Json::Object{{"error", message}}).dump(), "application/json");
}

}  // namespace

// The renderer starts its first waiting child while the members are set up, before the port is
// bound.
WorkbenchServer::WorkbenchServer(const WorkbenchOptions& o, const std::string& executable)
    : _folder(o.folder, true),
      _examples(examplesFolder(o.examples)),
      _renderer(executable, std::chrono::seconds(5)),
      _token(newToken()) {
    // A given port is taken or the result is -1; port 0 takes any free one.
    _port = o.port ? (_http.bind_to_port("127.0.0.1", o.port) ? o.port : -1) : _http.bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw UserError("cannot listen on 127.0.0.1:" + std::to_string(o.port));
    // Comes after the binding, since with port 0 the number the guard compares is not known
    // earlier.
    _guard = std::make_unique<RequestGuard>(_token, _port);
    _http.set_payload_max_length(MAX_BODY);
    // An answer's last segment would otherwise wait for the page's delayed acknowledgement.
    _http.set_tcp_nodelay(true);
    _http.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}});
    _http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (const auto refusal = _guard->refusal(req)) {
            refuse(res, 403, *refusal);
            // Handled ends the request here, so no route sees it.
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    _http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A route that wrote its own error text keeps it.
        if (!res.body.empty()) return;
        if (res.status == 413) refuse(res, 413, "refused: the request is larger than 2 MiB");
        else if (res.status == 404) refuse(res, 404, "no such page or request in the workbench");
        else
            refuse(res, res.status,
                   "refused: the workbench cannot answer this request (HTTP " + std::to_string(res.status) + ")");
    });
    addPageRoutes(_http, o.web, _token);
    // The examples pointer is null when their folder could not be opened.
    addApiRoutes(_http, _folder, _examples.get(), _renderer);
}

std::string WorkbenchServer::url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/?token=" + _token; }

bool WorkbenchServer::listen() { return _http.listen_after_bind(); }
