// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include "support/temp_dir.h"
