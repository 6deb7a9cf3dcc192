// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_json.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "report.h"
#include "trace.h"

// Turns a traced frame into a JSON object by pairing its values, by position, with the column
// names split from csvHeader, so that the page and the CSV share one set of names. Flags become 0
// or 1, and a key still held gives null.
Json frameJson(const FrameRow& r) {
    // In the order of the CSV's header, which names them.
    const std::vector<Json> values = {r.frame,
                                      r.seconds,
                                      r.offFrame < 0 ? Json() : Json(r.offFrame),
                                      r.tonePeriod,
                                      r.toneHz,
                                      r.noisePeriod,
                                      r.envPeriod,
                                      r.level,
                                      int(r.levelMode),
                                      int(r.tone),
                                      int(r.noise),
                                      r.envShape,
                                      int(r.restarted),
                                      oneLine(r.printed),
                                      oneLine(r.errors)};
    // Split on the first call and reused for later frames.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> columns;
        std::istringstream in(csvHeader());
        for (std::string name; std::getline(in, name, ',');) columns.push_back(name);
        return columns;
    }();
    // Compares the counts alone: swapping two columns in the header without swapping the values
    // would mislabel them unnoticed.
    if (names.size() != values.size()) throw std::logic_error("the frame's values do not match the CSV's columns");
    Json frame;
    for (size_t i = 0; i < names.size(); ++i) frame[names[i]] = values[i];
    return frame;
}
