// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Requests as the page sends them, and their JSON answers.

#include <httplib.h>

#include <string>

#include "../../../../tools/workbench/json.h"

struct Answer {
    int status = 0;
    Json body;
};

inline Answer answerOf(const httplib::Result& result) {
    if (!result) return {0, Json()};
    Answer a{result->status, Json()};
    try {
        a.body = Json::parse(result->body);
    } catch (const JsonError&) {
        a.body = Json(result->body);
    }
    return a;
}

inline Answer getJson(httplib::Client& c, const std::string& path) { return answerOf(c.Get(path.c_str())); }
inline Answer putJson(httplib::Client& c, const std::string& path, const Json& body) {
    return answerOf(c.Put(path.c_str(), body.dump(), "application/json"));
}
inline Answer postJson(httplib::Client& c, const std::string& path, const Json& body) {
    return answerOf(c.Post(path.c_str(), body.dump(), "application/json"));
}

// A render of text as file, one note of the given length, the phrase seconds long.
inline Json renderRequest(const std::string& file, const std::string& text, double seconds = 2, double length = 1) {
    Json note;
    note["note"] = 69;
    note["start"] = 0.0;
    note["length"] = length;
    note["velocity"] = 100;
    Json phrase;
    phrase["notes"] = Json::Array{note};
    phrase["seconds"] = seconds;
    Json request;
    request["file"] = file;
    request["text"] = text;
    request["phrase"] = phrase;
    return request;
}
