// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A host's call into a front end (what both front ends share lives in this
// folder): a last-resort catch keeps C++ exceptions out of the host, which
// carries on; what was caught is logged as the caller's.

#include <exception>

#include "util/log.h"

template <typename F>
void guarded(const Log& LOG, const char* callback, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        TOBRELUND_ERROR("%s failed: %s", callback, e.what());
    } catch (...) {
        TOBRELUND_ERROR("%s failed.", callback);
    }
}
