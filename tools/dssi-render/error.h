#pragma once
// A mistake of the user's: reported as one line and a non-zero exit, never a crash.

#include <stdexcept>
#include <string>

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};
