// SPDX-License-Identifier: GPL-2.0-or-later
#include "plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/path.hpp>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "../dssi-render/error.h"
#include "trace.h"

namespace {

using namespace plot;

// Draws a traced note as a PNG or SVG picture through cairo. drawPlot opens the surface and hands
// a context to draw, which fixes the time scale and fills the lanes from top to bottom through
// Painter, with the time axis and the release line last. Painter's methods share that one context,
// whose colour, line width and dash persist between calls, so the order of calls matters. The
// values of LaneIndex index plot::LANES and must keep its order.
enum LaneIndex { PITCH, LEVEL, NOISE, ENVELOPE, FLAGS, WAVEFORM };

// Lets a unique_ptr give up its reference to the surface on every way out, exceptions included.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The extension is compared in lower case, as in checkPlotName, so NOTE.SVG counts as SVG.
// Whatever is not .svg is drawn as PNG.
bool isSvg(const std::string& path) {
    return boost::algorithm::to_lower_copy(boost::filesystem::path(path).extension().string()) == ".svg";
}

// The MIDI note number as a fraction, 12 to the octave: 440 Hz gives 69 and 880 Hz gives 81. hz
// must be above 0 for a finite result.
double noteOf(double hz) { return 69 + 12 * std::log2(hz / 440); }

// Rounds to the nearest semitone: 68.7 becomes 69, where 69 % 12 = 9 picks "A" and 69 / 12 - 1 = 4
// the octave, so "A4".
std::string noteName(double note) {
    static const char* const NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int n = int(std::lround(note));
    return std::string(NAMES[((n % 12) + 12) % 12]) + std::to_string(n / 12 - 1);
}

// Draws on one cairo context: time runs from 0 to `end` seconds across the lanes.
class Painter {
public:
    // end must be above 0, since x divides by it; draw sees to that. The context is borrowed, not
    // owned.
    Painter(cairo_t* cr, double end) : _cr(cr), _end(end) {}

    // The lanes are 1200 - 130 - 20 = 1050 wide, so with an end of 2 s, 1 s lies at 130 + 525 =
    // 655.
    double x(double seconds) const { return LEFT + (WIDTH - LEFT - RIGHT) * seconds / _end; }

    void colour(double r, double g, double b) { cairo_set_source_rgb(_cr, r, g, b); }

    // y is the baseline of the text. With right set, the text ends at x, which needs its width;
    // the font size is set first because the measured extents depend on it.
    void text(double x, double y, const std::string& s, double size = 12, bool right = false) {
        cairo_set_font_size(_cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(_cr, s.c_str(), &e);
        cairo_move_to(_cr, right ? x - e.x_advance : x, y);
        cairo_show_text(_cr, s.c_str());
    }

    // Paints the lane's background, so it has to come before anything drawn in that lane. It
    // leaves the colour grey, and callers of spans must set their own afterwards.
    void lane(int i, const std::string& range) {
        const int top = laneTop(i);
        colour(0.95, 0.95, 0.95);
        cairo_rectangle(_cr, LEFT, top, WIDTH - LEFT - RIGHT, LANES[i].height);
        cairo_fill(_cr);
        colour(0.1, 0.1, 0.1);
        text(10, top + 16, LANES[i].name, 13);
        colour(0.45, 0.45, 0.45);
        if (!range.empty()) text(10, top + 32, range, 10);
    }

    // A value held from each frame to the next, scaled from lo..hi into lane i.
    void steps(int i, const std::vector<FrameRow>& rows, double frameEnd, double lo, double hi,
               const std::function<double(const FrameRow&)>& value) {
        const int top = laneTop(i), h = LANES[i].height;
        // Keeps 4 units free at the top and bottom: in the level lane, 90 high, 15 lies at top + 4
        // and 0 at top + 86. Values outside the range are clamped to its edge; hi must be above
        // lo, or this divides by zero.
        const auto y = [&](double v) { return top + h - 4 - (h - 8) * (std::clamp(v, lo, hi) - lo) / (hi - lo); };
        colour(0.1, 0.3, 0.75);
        cairo_set_line_width(_cr, 1.5);
        for (size_t k = 0; k < rows.size(); ++k) {
            const double from = x(rows[k].seconds), to = x(k + 1 < rows.size() ? rows[k + 1].seconds : frameEnd);
            const double v = y(value(rows[k]));
            // The first frame starts the path; each later one first adds the vertical edge from
            // the previous value. The last frame, having no successor, is held until frameEnd.
            if (k == 0) cairo_move_to(_cr, from, v);
            else cairo_line_to(_cr, from, v);
            cairo_line_to(_cr, to, v);
        }
        cairo_stroke(_cr);
    }

    // A band across part of lane i wherever on(row) holds.
    void spans(int i, double top, double h, const std::vector<FrameRow>& rows, double frameEnd,
               const std::function<bool(const FrameRow&)>& on) {
        for (size_t k = 0; k < rows.size(); ++k) {
            if (!on(rows[k])) continue;
            const double from = x(rows[k].seconds), to = x(k + 1 < rows.size() ? rows[k + 1].seconds : frameEnd);
            // A minimum width of 0.5 keeps a very short frame visible. The rectangles are only
            // collected here and filled together below, in the colour the caller has set.
            cairo_rectangle(_cr, from, laneTop(i) + top, std::max(to - from, 0.5), h);
        }
        cairo_fill(_cr);
    }

    void waveform(const std::vector<float>& samples, unsigned long rate) {
        const int top = laneTop(WAVEFORM), h = LANES[WAVEFORM].height;
        const double mid = top + h / 2.0, half = h / 2.0 - 4;
        colour(0.7, 0.7, 0.7);
        cairo_set_line_width(_cr, 1);
        cairo_move_to(_cr, LEFT, mid);
        cairo_line_to(_cr, WIDTH - RIGHT, mid);
        cairo_stroke(_cr);
        if (samples.empty()) return;
        colour(0.15, 0.15, 0.15);
        // Each column spans the samples under it, from its lowest to its highest.
        const int columns = WIDTH - LEFT - RIGHT;
        for (int c = 0; c < columns; ++c) {
            // With an end of 2 s at 48000 Hz, a column covers about 91.4 samples: column 0 takes 0
            // to 91 and column 1 starts at 91. The extra sample gives a column something to draw
            // even when there are fewer samples than columns.
            const size_t from = size_t(double(c) / columns * _end * double(rate));
            const size_t to = std::min(samples.size(), size_t(double(c + 1) / columns * _end * double(rate)) + 1);
            // Columns past the last sample stay blank, as the frames can run on longer than the
            // sound.
            if (from >= to) continue;
            const auto [lo, hi] = std::minmax_element(samples.begin() + long(from), samples.begin() + long(to));
            const double yHi = mid - half * std::clamp(double(*hi), -1.0, 1.0);
            const double yLo = mid - half * std::clamp(double(*lo), -1.0, 1.0);
            // y grows downwards, so the highest sample gives the upper edge. At least one unit is
            // drawn, or a silent stretch would vanish.
            cairo_rectangle(_cr, LEFT + c, yHi, 1, std::max(yLo - yHi, 1.0));
        }
        cairo_fill(_cr);
    }

    void timeAxis() {
        const double y = laneTop(LANE_COUNT) - GAP + 4;
        static const double STEPS[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
        double step = STEPS[0];
        // Takes the smallest step that divides the time into at most 12 parts: for 1.5 s, 0.1
        // would give 15, so 0.2 is chosen with 7.5.
        for (double s : STEPS)
            if (_end / s <= 12) {
                step = s;
                break;
            }
        colour(0.3, 0.3, 0.3);
        cairo_set_line_width(_cr, 1);
        // The small allowance keeps the tick at the very end, which the rounding of repeated
        // additions could otherwise push just past it.
        for (double t = 0; t <= _end + 1e-9; t += step) {
            cairo_move_to(_cr, x(t), y);
            cairo_line_to(_cr, x(t), y + 5);
            cairo_stroke(_cr);
            char label[32];
            std::snprintf(label, sizeof label, "%g s", t);
            text(x(t) - 8, y + 18, label, 10);
        }
    }

    void release(double seconds) {
        colour(0.8, 0.15, 0.1);
        cairo_set_line_width(_cr, 1);
        const double dash = 4;
        cairo_set_dash(_cr, &dash, 1, 0);
        cairo_move_to(_cr, x(seconds), TOP);
        cairo_line_to(_cr, x(seconds), laneTop(LANE_COUNT) - GAP);
        cairo_stroke(_cr);
        // The dash pattern stays in the context, so it is cleared here to keep later lines solid.
        cairo_set_dash(_cr, nullptr, 0, 0);
        text(x(seconds) + 3, TOP - 4, "release", 10);
    }

private:
    cairo_t* _cr;
    double _end;
};

void draw(cairo_t* cr, const std::string& title, const std::vector<FrameRow>& rows, double frameRate,
          const std::vector<float>& samples, unsigned long sampleRate) {
    // The last frame lasts one frame period as well: at 50 frames a second, a last row at 1.48 s
    // ends at 1.5 s.
    const double frameEnd = rows.empty() ? 0 : rows.back().seconds + 1 / frameRate;
    // The scale covers the longer of frames and sound. The floor of 1e-3 keeps it above 0 when
    // there are neither.
    const double end = std::max({frameEnd, double(samples.size()) / double(sampleRate), 1e-3});
    Painter p(cr, end);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    p.colour(0, 0, 0);
    p.text(LEFT, 20, title, 14);

    // Pitch: the note the tone period plays, over at least an octave.
    double lo = 1e9, hi = -1e9;
    for (const auto& r : rows) lo = std::min(lo, noteOf(r.toneHz)), hi = std::max(hi, noteOf(r.toneHz));
    // Without rows, the two starting values would still stand and give a meaningless range.
    if (rows.empty()) lo = 60, hi = 72;
    const double centre = (lo + hi) / 2;
    // Widens a narrow range to an octave about its centre: a steady A4 gives 63 to 75, labelled
    // "D#4 to D#5".
    if (hi - lo < 12) lo = centre - 6, hi = centre + 6;
    p.lane(PITCH, noteName(lo) + " to " + noteName(hi));
    p.steps(PITCH, rows, frameEnd, lo - 0.5, hi + 0.5, [](const FrameRow& r) { return noteOf(r.toneHz); });
    p.colour(0.1, 0.3, 0.75);
    double named = -1e9;
    for (size_t k = 0; k < rows.size(); ++k) {
        const double at = p.x(rows[k].seconds);
        // A label is written where the tone period changes, and only if the last label is at least
        // 40 units to the left, so that names do not overlap. The starting value of named lets the
        // first frame through.
        if ((k && rows[k].tonePeriod == rows[k - 1].tonePeriod) || at - named < 40) continue;
        // Repeats the scaling in steps for the range lo - 0.5 to hi + 0.5 and must change along
        // with it, or the names would drift off the line.
        const double y = laneTop(PITCH) + LANES[PITCH].height - 4 -
                         (LANES[PITCH].height - 8) * (noteOf(rows[k].toneHz) - lo + 0.5) / (hi - lo + 1);
        p.text(at + 2, y - 4, noteName(noteOf(rows[k].toneHz)), 10);
        named = at;
    }

    // Level, shaded where the envelope drives it.
    p.lane(LEVEL, "0 to 15; shaded: envelope");
    p.colour(0.85, 0.88, 0.95);
    // Shaded before the steps are drawn, so that the level line stays on top.
    p.spans(LEVEL, 0, LANES[LEVEL].height, rows, frameEnd, [](const FrameRow& r) { return r.levelMode; });
    p.steps(LEVEL, rows, frameEnd, 0, 15, [](const FrameRow& r) { return r.level; });

    p.lane(NOISE, "0 to 31");
    p.steps(NOISE, rows, frameEnd, 0, 31, [](const FrameRow& r) { return r.noisePeriod; });

    // Envelope: its period, and its shape where a frame set it.
    int longest = 1;
    // Starting from 1 keeps the range from being empty when every period is 0; steps would
    // otherwise divide by zero.
    for (const auto& r : rows) longest = std::max(longest, r.envPeriod);
    p.lane(ENVELOPE, "period 0 to " + std::to_string(longest));
    p.steps(ENVELOPE, rows, frameEnd, 0, longest, [](const FrameRow& r) { return r.envPeriod; });
    p.colour(0.55, 0.2, 0.55);
    double lastLabel = -1e9;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!rows[k].restarted) continue;
        const double at = p.x(rows[k].seconds);
        cairo_move_to(cr, at, laneTop(ENVELOPE));
        cairo_line_to(cr, at + 5, laneTop(ENVELOPE) + 8);
        cairo_line_to(cr, at - 5, laneTop(ENVELOPE) + 8);
        cairo_fill(cr);
        // Every restart gets its triangle, but a shape's name is written only when it is more than
        // 70 units from the last one.
        if (at - lastLabel > 70) {
            p.text(at + 6, laneTop(ENVELOPE) + 18, rows[k].envShape ? rows[k].envShape : "?", 10);
            lastLabel = at;
        }
    }

    // Flags: tone, noise and the envelope's hold on the level, one row each.
    p.lane(FLAGS, "tone, noise, envelope");
    // The lane is 54 high, so each row gets 18: a band of 14 with 2 left free above and below.
    const double row = LANES[FLAGS].height / 3.0;
    const std::function<bool(const FrameRow&)> flags[] = {[](const FrameRow& r) { return r.tone; },
                                                          [](const FrameRow& r) { return r.noise; },
                                                          [](const FrameRow& r) { return r.levelMode; }};
    const double hues[][3] = {{0.1, 0.3, 0.75}, {0.8, 0.45, 0.1}, {0.55, 0.2, 0.55}};
    for (int f = 0; f < 3; ++f) {
        p.colour(hues[f][0], hues[f][1], hues[f][2]);
        p.spans(FLAGS, f * row + 2, row - 4, rows, frameEnd, flags[f]);
    }

    p.lane(WAVEFORM, samples.empty() ? "" : "-1 to 1");
    p.waveform(samples, sampleRate);
    p.timeAxis();
    // offFrame 0 marks the frame of the release. Drawn last, its line crosses all the lanes on top
    // of their contents.
    for (const auto& r : rows)
        if (r.offFrame == 0) p.release(r.seconds);
}

}  // namespace

// drawPlot takes any other extension for PNG, so this check has to come before it.
void checkPlotName(const std::string& path) {
    const std::string ext = boost::algorithm::to_lower_copy(boost::filesystem::path(path).extension().string());
    if (ext != ".png" && ext != ".svg")
        throw UserError("bad plot file '" + path + "': expected a name ending in .png or .svg");
}

void drawPlot(const std::string& path, const std::string& title, const std::vector<FrameRow>& rows, double frameRate,
              const std::vector<float>& samples, unsigned long sampleRate) {
    const bool svg = isSvg(path);
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        svg ? cairo_svg_surface_create(path.c_str(), WIDTH, HEIGHT)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT));
    {
        // The inner scope ends the context, and with it its hold on the surface, before the file
        // is written.
        const std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        draw(cr.get(), title, rows, frameRate, samples, sampleRate);
    }
    // A surface that could not be created still comes back as an object carrying its error, and
    // cairo ignores drawing on it, so one test after the drawing is enough.
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) {
        if (svg) {
            cairo_surface_finish(surface.get());  // writes the file
            // Asked again because errors in writing the SVG file may show only once the surface is
            // finished.
            status = cairo_surface_status(surface.get());
        } else {
            status = cairo_surface_write_to_png(surface.get(), path.c_str());
        }
    }
    if (status != CAIRO_STATUS_SUCCESS) throw UserError("cannot write " + path + ": " + cairo_status_to_string(status));
}
