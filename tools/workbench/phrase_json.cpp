// SPDX-License-Identifier: GPL-2.0-or-later
#include "phrase_json.h"

#include <cmath>
#include <string>

#include "http_error.h"

namespace {

// Turns the JSON of a phrase request into a Phrase and refuses what is out of range. The numbers
// pass through numberIn, which gives the default for null and throws HttpError for a wrong type or
// a value outside its inclusive limits. Since a missing member reads as null, leaving one out and
// sending null mean the same. phraseFrom checks the shape of the request first, then takes the
// notes, and leaves the bend and mod points to curveFrom.
double numberIn(const Json& v, const std::string& what, double lo, double hi, double absent) {
    if (v.isNull()) return absent;
    // isNumber must come before number(), which throws on other kinds. NaN needs the isfinite test
    // because it compares false with both limits.
    if (!v.isNumber() || !std::isfinite(v.number()) || v.number() < lo || v.number() > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        throw HttpError(400, "bad phrase: " + what + " must be a number from " + range);
    }
    return v.number();
}

Phrase::Curve curveFrom(const Json& v, const char* what, double lo, double hi, double seconds) {
    Phrase::Curve curve;
    if (v.isNull()) return curve;
    if (!v.isArray())
        throw HttpError(400, std::string("bad phrase: ") + what + " must be a list of [seconds, value] points");
    // Counted before the loop, so an oversized list is refused without looking at its points.
    if (v.array().size() > MAX_CURVE_POINTS)
        throw HttpError(413, std::string("bad phrase: ") + what + " has more than 1024 points");
    double last = 0;
    for (const Json& point : v.array()) {
        if (!point.isArray() || point.array().size() != 2)
            throw HttpError(400, std::string("bad phrase: ") + what + " must be a list of [seconds, value] points");
        const double t = numberIn(point.array()[0], std::string(what) + "'s time", 0, seconds, 0);
        // Equal times are allowed, so [[0,0],[1,0],[1,1]] is accepted, with two values at one
        // second. [[1,0],[0.5,1]] is refused.
        if (t < last) throw HttpError(400, std::string("bad phrase: ") + what + "'s points must be in time order");
        last = t;
        curve.emplace_back(t, numberIn(point.array()[1], std::string(what) + "'s value", lo, hi, 0));
    }
    return curve;
}

}  // namespace

Phrase phraseFrom(const Json& j) {
    if (!j.isObject()) throw HttpError(400, "bad phrase: expected an object with notes and seconds");
    Phrase p;
    // The 2 stands in for a missing or non-numeric value just to get past the next test, which has
    // a clearer message for a phrase that is too long. numberIn then judges the real value, so a
    // string is still refused.
    const double seconds = j["seconds"].isNumber() ? j["seconds"].number() : 2;
    if (seconds > MAX_PHRASE_SECONDS) throw HttpError(400, "bad phrase: at most 10 seconds are rendered");
    p.seconds = numberIn(j["seconds"], "seconds", 0.01, MAX_PHRASE_SECONDS, 2);
    const Json& notes = j["notes"];
    if (!notes.isNull() && !notes.isArray()) throw HttpError(400, "bad phrase: notes must be a list");
    if (notes.isArray() && notes.array().size() > MAX_PHRASE_NOTES)
        throw HttpError(400, "bad phrase: at most 64 notes are rendered");
    if (notes.isArray())
        for (const Json& n : notes.array()) {
            if (!n.isObject()) throw HttpError(400, "bad phrase: each note must be an object");
            Phrase::Note note;
            // The range is checked before the cast, which drops the fraction: 69.9 becomes 69. An
            // empty object is a valid note: number 69 at 0 seconds, 0.5 long, velocity 100.
            note.note = int(numberIn(n["note"], "a note's number", 0, 127, 69));
            // Start and length are limited separately and not compared with p.seconds, so a note
            // may begin or end after the phrase does.
            note.start = numberIn(n["start"], "a note's start", 0, MAX_PHRASE_SECONDS, 0);
            note.length = numberIn(n["length"], "a note's length", 0, MAX_PHRASE_SECONDS, 0.5);
            note.velocity = int(numberIn(n["velocity"], "a note's velocity", 0, 127, 100));
            p.notes.push_back(note);
        }
    // The limit for the points' times is the longest phrase allowed, not this phrase's own length,
    // so a curve may run on past its end.
    p.bend = curveFrom(j["bend"], "bend", -1, 1, MAX_PHRASE_SECONDS);
    p.mod = curveFrom(j["mod"], "mod", 0, 1, MAX_PHRASE_SECONDS);
    p.alpha = float(numberIn(j["alpha"], "alpha", -1, 1, 0));
    p.beta = float(numberIn(j["beta"], "beta", -1, 1, 0));
    return p;
}
