// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The secret every request must carry: 128 bits from the kernel, as 32 lowercase hex characters.

#include <string>

std::string newToken();

// Compares in time that does not depend on where the texts differ.
bool sameToken(const std::string& given, const std::string& token);
