// SPDX-License-Identifier: GPL-2.0-or-later
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "../dssi-render/error.h"

// Turns the command line into a checked TraceOptions. parseTraceOptions lets getopt_long walk the
// arguments and passes each numeric value through number, which enforces that option's range. What
// can only be judged at the end comes after the loop: exactly one patch, and not both --frames and
// --seconds. Problems are thrown as UserError and nothing is printed here, so showing the usage
// text is left to the caller.
const char* const TRACE_USAGE =
    "Usage: tobrelund-trace [OPTIONS] PATCH.py\n"
    "Plays one note through a Tobrelund patch module, without any host, and prints\n"
    "the chip's registers after every program frame, with what the patch printed\n"
    "and any Python traceback at that frame.\n"
    "\n"
    "  -n, --note NOTE        MIDI note number (default 69, A4)\n"
    "  -v, --velocity VEL     velocity 0 to 127 (default 100)\n"
    "  -l, --length SECONDS   how long the key is held (default 1)\n"
    "  -f, --frames N         frames to trace (default: until 0.5 s after the release)\n"
    "  -s, --seconds SECONDS  or trace this long\n"
    "      --rate FPS         frames per second instead of the patch's program.rate\n"
    "  -a, --alpha VALUE      the alpha control port, -1 to 1 (default 0)\n"
    "  -b, --beta VALUE       the beta control port, -1 to 1 (default 0)\n"
    "  -c, --csv              comma-separated values with a header line\n"
    "  -o, --wav FILE.wav     also render the note through the chip into a WAV file\n"
    "  -p, --plot FILE.png    also draw the frames over time, above the rendered\n"
    "                         waveform, into a PNG or (FILE.svg) an SVG picture\n"
    "  -r, --sample-rate HZ   the WAV file's rate, which also times the frames\n"
    "                         as a host at that rate would (default 44100)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "The patch is loaded as the plug-in loads it: the support module tobrelund is\n"
    "importable, and so are the modules beside the patch. Columns: the frame, its\n"
    "time, frames since the release, the tone period (and its pitch), the noise and\n"
    "envelope periods, the level (0 to 15) and whether the envelope drives it, the\n"
    "tone and noise flags, the envelope shape and whether the frame restarted it.\n";

namespace {

// Accepts text only if strtod consumes all of it and the value is finite and within lo to hi, both
// included. With whole set, the value is tested and not its spelling: for a note, "1e2" passes as
// 100, while "69.5" is refused with "expected a whole number from 0 to 127".
double number(const std::string& text, const std::string& what, double lo, double hi, bool whole) {
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an older error would be
    // taken for one of this call.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, as strtod leaves end at the terminator there, just as after a
    // complete number. For "12x", end stops at the x.
    const bool bad =
        text.empty() || *end || errno || !std::isfinite(v) || v < lo || v > hi || (whole && v != std::floor(v));
    if (bad) {
        char range[96];
        std::snprintf(range, sizeof range,
                      whole ? "a whole number from %.10g to %.10g" : "a number from %.10g to %.10g", lo, hi);
        throw UserError("bad " + what + " '" + text + "': expected " + range);
    }
    return v;
}

}  // namespace

TraceOptions parseTraceOptions(int argc, char** argv) {
    // Lies above the character codes used for the short options, so the long-only --rate cannot be
    // mistaken for one of them.
    enum { RATE = 256 };
    static const option LONG[] = {
        {"note", required_argument, nullptr, 'n'},
        {"velocity", required_argument, nullptr, 'v'},
        {"length", required_argument, nullptr, 'l'},
        {"frames", required_argument, nullptr, 'f'},
        {"seconds", required_argument, nullptr, 's'},
        {"rate", required_argument, nullptr, RATE},
        {"alpha", required_argument, nullptr, 'a'},
        {"beta", required_argument, nullptr, 'b'},
        {"csv", no_argument, nullptr, 'c'},
        {"wav", required_argument, nullptr, 'o'},
        {"plot", required_argument, nullptr, 'p'},
        {"sample-rate", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TraceOptions o;
    // Keeps getopt_long from printing its own messages; the errors are thrown below instead.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':', apart from an unknown option,
        // which comes back as '?' and lands in default.
        const int c = getopt_long(argc, argv, ":n:v:l:f:s:a:b:co:p:r:hV", LONG, nullptr);
        if (c == -1) break;
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
            case 'n':
                o.note = int(number(arg, "note", 0, 127, true));
                break;
            case 'v':
                o.velocity = int(number(arg, "velocity", 0, 127, true));
                break;
            case 'l':
                o.length = number(arg, "note length", 0, 3600, false);
                break;
            case 'f':
                o.frames = int(number(arg, "frame count", 1, 1000000, true));
                break;
            case 's':
                o.seconds = number(arg, "duration", 0, 3600, false);
                break;
            case RATE:
                o.rate = number(arg, "frame rate", 0.01, 10000, false);
                break;
            case 'a':
                o.alpha = float(number(arg, "alpha", -1, 1, false));
                break;
            case 'b':
                o.beta = float(number(arg, "beta", -1, 1, false));
                break;
            case 'c':
                o.csv = true;
                break;
            case 'o':
                o.wav = arg;
                break;
            case 'p':
                o.plot = arg;
                break;
            case 'r':
                o.sampleRate = (unsigned long)number(arg, "sample rate", 8000, 192000, true);
                break;
            // Returns at once, so help needs no patch and the arguments after it are not looked
            // at. Options before it have already been checked and may have thrown. The same holds
            // for the version.
            case 'h':
                o.help = true;
                return o;
            case 'V':
                o.version = true;
                return o;
            case ':':
                throw UserError(std::string("option ") + argv[optind - 1] + " needs a value");
            default:
                throw UserError(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
        }
    }
    // GNU getopt_long moves the options ahead of the other arguments, so the patch may stand
    // before, between or after them. One argument is taken as the patch, and a second one is an
    // error.
    if (optind < argc) o.patch = argv[optind++];
    if (optind < argc) throw UserError(std::string("unexpected argument ") + argv[optind] + " (see --help)");
    if (o.patch.empty()) throw UserError("no patch given (see --help)");
    // Both start at -1, so a value of 0 or more means that the option was given, even as --seconds
    // 0.
    if (o.frames >= 0 && o.seconds >= 0) throw UserError("give --frames or --seconds, not both");
    return o;
}
