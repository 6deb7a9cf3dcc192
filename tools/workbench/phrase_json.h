// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The audition's phrase as the page sends it, checked against the limits:
// refusals are HttpErrors (400, or 413 for too much).

#include "json.h"
#include "phrase.h"

Phrase phraseFrom(const Json& phrase);

constexpr double MAX_PHRASE_SECONDS = 10;
constexpr size_t MAX_PHRASE_NOTES = 64;
constexpr size_t MAX_CURVE_POINTS = 1024;
