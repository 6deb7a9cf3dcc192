// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which requests the workbench answers at all: addressed to this port of the
// loopback by name (a DNS-rebound name is refused), from no page but its own
// (Origin), and carrying the token (the API in a header, which no other page
// can set; the page's files by the cookie its first load set).

#include <optional>
#include <string>

namespace httplib {
struct Request;
}

class RequestGuard {
public:
    RequestGuard(std::string token, int port) : _token(std::move(token)), _port(port) {}

    // Why the request is refused, or none when it may go on.
    std::optional<std::string> refusal(const httplib::Request& request) const;

    const std::string& token() const { return _token; }
    int port() const { return _port; }

private:
    bool ours(const std::string& hostOrOrigin, const char* scheme) const;

    const std::string _token;
    const int _port;
};

// The value of one cookie in a Cookie header, or empty.
std::string cookieValue(const std::string& header, const std::string& name);
