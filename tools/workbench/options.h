// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command line of tobrelund-workbench.

#include <string>

struct WorkbenchOptions {
    bool help = false;
    bool version = false;
    bool renderChild = false;  // hidden: one render, request on stdin, answer on stdout
    std::string folder;        // the patch folder; empty: ~/.tobrelund
    int port = 0;              // 0: chosen
    std::string web;           // the bundled page; empty: beside the executable
    std::string examples;      // the library to copy from; empty: beside the executable
};

// Throws UserError for anything it cannot use; fills the defaults.
WorkbenchOptions parseWorkbenchOptions(int argc, char** argv);

extern const char* const WORKBENCH_USAGE;
