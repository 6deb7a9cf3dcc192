// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One line per frame: an aligned table for people, or CSV for programs.

#include <string>

struct FrameRow;

std::string tableHeader();
std::string tableLine(const FrameRow& row);
std::string csvHeader();
std::string csvLine(const FrameRow& row);

// Text of several lines as one: lines trimmed, blank ones and traceback markers
// (^ and ~) dropped, the rest joined by " | ".
std::string oneLine(const std::string& text);
