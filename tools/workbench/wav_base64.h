// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The rendered audio as the page plays it: a 16-bit mono WAV file, in base64.

#include <string>
#include <vector>

std::string wav16(const std::vector<float>& samples, unsigned long rate);
std::string base64(const std::string& bytes);
