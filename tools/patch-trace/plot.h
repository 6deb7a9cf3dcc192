// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture of a traced note: one lane per register over time, above the waveform.

#include <string>
#include <vector>

struct FrameRow;

// The lanes, top to bottom, and the picture's size in pixels (PNG) or points (SVG).
namespace plot {
constexpr int WIDTH = 1200;
constexpr int LEFT = 130, RIGHT = 20;  // the lanes' labels sit in the left margin
constexpr int TOP = 36, GAP = 10, BOTTOM = 34;
struct Lane {
    const char* name;
    int height;
};
constexpr Lane LANES[] = {{"pitch", 110},   {"level", 90}, {"noise period", 60},
                          {"envelope", 80}, {"flags", 54}, {"waveform", 150}};
// Where lane i starts, from the top.
constexpr int laneTop(int lane) {
    int y = TOP;
    for (int i = 0; i < lane; ++i) y += LANES[i].height + GAP;
    return y;
}
constexpr int LANE_COUNT = int(sizeof LANES / sizeof LANES[0]);
constexpr int HEIGHT = laneTop(LANE_COUNT) - GAP + BOTTOM;
}  // namespace plot

// Throws UserError for a name that is neither .png nor .svg.
void checkPlotName(const std::string& path);

// Draws the frames and the samples (at sampleRate; none for no waveform) into
// path, PNG or SVG by its extension. Throws UserError when it cannot be written.
void drawPlot(const std::string& path, const std::string& title, const std::vector<FrameRow>& rows, double frameRate,
              const std::vector<float>& samples, unsigned long sampleRate);
