// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Test helpers around the embedded Python: one runtime per test process
// (Python initialises once), temporary directories and environment variables.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <optional>
#include <string>

#include "py/interpreter.h"
#include "support/temp_dir.h"
#include "py/python.h"

// The process's runtime, made on first use; it rests at exit.
inline const Python& testPython() {
    static const Python python;
    return python;
}

// Sets (or with nullopt unsets) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : _name(name) {
        if (const char* old = getenv(name)) _old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* const _name;
    std::optional<std::string> _old;
};

// PRECONDITION: the lock is held with a sub-interpreter. repr() of a Python
// expression evaluated in __main__, or the empty string if it raised.
inline std::string pyRepr(const std::string& expression) {
    Interpreter::execute("_repr = repr(" + expression + ")");
    const PyRef main = Interpreter::import("__main__");
    const PyRef repr = main.getAttr("_repr");
    const PyRef bytes = repr ? repr.toPathBytes() : PyRef(nullptr);
    Interpreter::execute("_repr = ''");
    return bytes ? bytes.unwrapBytes() : "";
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
