// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The errors of a render as the page marks them: each with its kind, the
// module's line where the log gives one, and the log's text.

#include <string>

#include "json.h"

class RenderErrors {
public:
    // patchPath: the module's path as tracebacks name it; text: its source, to
    // find the line of a misspelt register.
    // file: the name the messages give the module instead of patchPath.
    RenderErrors(std::string patchPath, std::string file, std::string text)
        : _path(std::move(patchPath)), _file(std::move(file)), _text(std::move(text)) {}

    // A load that failed, with loadFailure's one line.
    void loadFailed(const std::string& message);
    void add(const char* kind, const Json& line, const std::string& message);
    // What the synthesiser and Python wrote during one frame.
    void frameLog(const std::string& log);

    const Json& json() const { return _errors; }
    bool suspended() const { return _suspended; }

private:
    Json lineOf(const std::string& traceback) const;
    Json lineNaming(const std::string& word) const;

    const std::string _path, _file, _text;
    Json _errors = Json::Array();
    bool _suspended = false;
};
