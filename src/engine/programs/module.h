// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The support module that program modules import, written as tobrelund.py
// into a private temporary directory (mode 0700, never an existing one) at
// load and deleted with it at unload. Built on the loading thread; dir() is
// read-only afterwards. It also keeps the compiled code of the files that
// program modules import (code(), thread-safe), for the whole library.

#include <boost/filesystem/path.hpp>
#include <string>

#include "programs/module_code.h"
#include "util/loading_process.h"
#include "util/log.h"

class Config;

class Module {
public:
    static const Log LOG;

    // Creates the directory and writes the module; failures are logged, never thrown.
    explicit Module(const Config& config);
    // Removes the directory and everything in it, in the process that made it
    // only (a forked child's exit leaves the parent's); never throws.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Empty when no directory could be made.
    const boost::filesystem::path& dir() const { return _dir; }
    // What every program's and every scan's sub-interpreter imports through.
    const ModuleCode& code() const { return _code; }

    // The template with the chip's constants substituted.
    static std::string text(const Config& config);

private:
    const boost::filesystem::path _dir;
    const LoadingProcess _process;
    const ModuleCode _code;
};
