// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// SIGINT and SIGTERM, the signals that stop a render, handed to one handler.

#include <csignal>

inline void onStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
