// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A refusal the page shows: the HTTP status and a sentence a user can read.

#include <stdexcept>
#include <string>

#include "json.h"

class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message, Json extra = Json())
        : std::runtime_error(message), _status(status), _extra(std::move(extra)) {}
    int status() const { return _status; }
    // Members the answer carries besides "error" (the 409's current file).
    const Json& extra() const { return _extra; }

private:
    int _status;
    Json _extra;
};
