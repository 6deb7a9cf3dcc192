// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Per-file loggers and the log line macros.

#include <cstdio>
#include <new>
#include <string>

#include "util/loglevel.h"
#include "util/logqueue.h"

// A source file's logger, named after its subsystem. Every logger is
// declared with TOBRELUND_LOGGER (or defined with TOBRELUND_LOGGER_PRIORITY for a
// class member), which gives it the earliest construction priority of the
// image: loggers exist before any other static object logs through them and
// are destroyed after the last of those objects, whatever the link order.
class Log {
public:
    explicit Log(const char* name);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    const char* name() const { return _name; }

    // Base name of a source path without its last extension; the caller owns the array.
    static char* createName(std::string file);

private:
    char* _name;
};

#define TOBRELUND_LOGGER_PRIORITY __attribute__((init_priority(101)))
// The name is the subsystem's, the same in every build: "program", "python", "plugin"...
#define TOBRELUND_LOGGER(name) static const Log LOG TOBRELUND_LOGGER_PRIORITY(name)

// One write of the whole line, so lines from different threads never mix; in
// the log queue's order, so never blocked for ever by a standard error nobody reads.
// Below the log level a line is not even formatted.
#define TOBRELUND_LOG_LINE(level, format, ...)                                               \
    (LogLevel::enabled(LogLevel::level)                                                      \
         ? LogQueue::print(#level " %s " format "\n", LOG.name() __VA_OPT__(, ) __VA_ARGS__) \
         : void())
#define TOBRELUND_ERROR(format, ...) TOBRELUND_LOG_LINE(ERROR, format __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_WARN(format, ...) TOBRELUND_LOG_LINE(WARN, format __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_INFO(format, ...) TOBRELUND_LOG_LINE(INFO, format __VA_OPT__(, ) __VA_ARGS__)
#define TOBRELUND_DEBUG(format, ...) TOBRELUND_LOG_LINE(DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
