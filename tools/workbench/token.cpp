// SPDX-License-Identifier: GPL-2.0-or-later
#include "token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

// Makes the token from 16 random bytes and compares given ones with it. newToken() asks again
// after a short or interrupted read and throws on failure, so no partly filled token gets out.
std::string newToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for the token");
        got += size_t(n);
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

bool sameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differences are collected without leaving early; the equal sizes keep given[i] in range.
    for (size_t i = 0; i < token.size(); ++i) diff |= (unsigned char)(given[i] ^ token[i]);
    return diff == 0;
}
