// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One program frame as the page reads it: keyed by tobrelund-trace --csv's columns.

#include "json.h"

struct FrameRow;

Json frameJson(const FrameRow& row);
