// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A render's answer when there is nothing to play: no audio, no frames, one error entry.

#include <string>

#include "json.h"

Json failedRender(const char* kind, const std::string& message);
