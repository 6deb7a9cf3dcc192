// SPDX-License-Identifier: GPL-2.0-or-later
#include "request_guard.h"

#include <httplib.h>

#include "token.h"

// Decides whether a request may go on, checking the Host, then an Origin if one was sent, then the
// method and last the token. API paths take the token from a header, other paths from the URL or
// the cookie, which cookieValue() finds as the first pair of that name. A refusal comes back as
// the text to show.
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        const size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
        at = end;
    }
    return {};
}

// The whole value must match, port included: on port 8080 a Host of localhost:8080 passes and
// plain localhost does not.
bool RequestGuard::ours(const std::string& value, const char* scheme) const {
    const std::string port = ":" + std::to_string(_port);
    for (const char* host : {"127.0.0.1", "localhost"})
        if (value == scheme + std::string(host) + port) return true;
    return false;
}

std::optional<std::string> RequestGuard::refusal(const httplib::Request& r) const {
    if (!ours(r.get_header_value("Host"), ""))
        return "refused: the request is addressed to '" + r.get_header_value("Host") +
               "', not to this workbench at 127.0.0.1:" + std::to_string(_port);
    if (r.has_header("Origin") && !ours(r.get_header_value("Origin"), "http://"))
        return "refused: a page from '" + r.get_header_value("Origin") + "' may not use the workbench";
    if (r.method == "OPTIONS") return "refused: the workbench answers no cross-origin requests";
    if (r.path.rfind("/api/", 0) == 0) {
        if (!sameToken(r.get_header_value("X-Tobrelund-Token"), _token))
            return "refused: the request does not carry the workbench's token (open the URL it printed)";
        return std::nullopt;
    }
    const bool byUrl = r.has_param("token") && sameToken(r.get_param_value("token"), _token);
    const bool byCookie = sameToken(cookieValue(r.get_header_value("Cookie"), "tobrelund_token"), _token);
    // The start page needs the token in its URL; the cookie alone opens the other paths.
    if (byUrl || (r.path != "/" && byCookie)) return std::nullopt;
    return "refused: open the workbench with the URL it printed, which carries its token";
}
