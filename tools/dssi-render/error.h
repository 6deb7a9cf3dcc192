// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A mistake of the user's: reported as one line and a non-zero exit, never a crash.

#include <cstdio>
#include <stdexcept>
#include <string>

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

// Something the render carries on past, said on one line of standard error.
inline void warn(const std::string& message) { std::fprintf(stderr, "dssi-render: warning: %s\n", message.c_str()); }
