// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_answer.h"

// Builds an answer with null audio and a single error whose line is null, without the rate and
// seconds a finished render reports.
Json failedRender(const char* kind, const std::string& message) {
    Json error;
    error["line"] = Json();
    error["kind"] = kind;
    error["message"] = message;
    Json answer;
    answer["audio"] = Json();
    answer["frames"] = Json::Array();
    answer["log"] = Json::Array();
    answer["errors"] = Json::Array{error};
    answer["suspended"] = false;
    return answer;
}
