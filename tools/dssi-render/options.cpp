// SPDX-License-Identifier: GPL-2.0-or-later
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "error.h"

// Turns the command line into an Options value or throws UserError with a message for the user.
// parseOptions walks the options with getopt_long and converts most values on the spot through the
// small parse functions, which refuse text left over behind a number. Notes and program changes
// are kept as text until the walk is over, because their limit may be set by a later option. Only
// then are the plug-in argument taken and the required parts checked. Help and version return
// before that, so a caller must look at those two flags before relying on the rest.
const char* const USAGE =
    "Usage: dssi-render [OPTIONS] PLUGIN -o OUT.wav (-m FILE.mid | -n NOTE,START,LENGTH ...)\n"
    "Renders notes through a DSSI synth plug-in into an audio file.\n"
    "\n"
    "PLUGIN is the path of a DSSI library, or its file name (with or without .so)\n"
    "looked up on DSSI_PATH as hosts do.\n"
    "\n"
    "  -l, --label LABEL          the plug-in in the library (default: the first)\n"
    "  -m, --midi FILE            play a Standard MIDI File: notes, controllers,\n"
    "                             pitch bend, aftertouch and program changes with\n"
    "                             bank select (controllers 0, 32) of one channel\n"
    "      --channel N|all        the file's channel to play, 1 to 16 (default 1),\n"
    "                             or all: every channel that has notes, each\n"
    "                             through an instance of its own, mixed\n"
    "  -n, --note NOTE,START,LENGTH[,VELOCITY]\n"
    "                             play MIDI note NOTE from START for LENGTH seconds\n"
    "                             (velocity 1 to 127, default 100); repeatable\n"
    "  -c, --change TIME,BANK:PROGRAM\n"
    "                             select a program at TIME seconds; repeatable\n"
    "  -p, --program BANK:PROGRAM\n"
    "                             select a program before the first note (default:\n"
    "                             0:0 when the plug-in lists it, as hosts do)\n"
    "      --set PORT=VALUE       set a control input port, by name or number,\n"
    "                             before the first note; repeatable\n"
    "  -o, --output FILE          the audio file to write; its extension picks the\n"
    "                             format: .wav, .flac, .ogg, .aiff or .au; - writes\n"
    "                             Sun/NeXT audio (.au) to standard output\n"
    "      --stems FOLDER         also write what each channel plays to a file of\n"
    "                             its own there, channel-NN and the extension of -o\n"
    "  -f, --sample-format 16|24|float\n"
    "                             samples of the file (default: float, 24 for FLAC;\n"
    "                             Ogg Vorbis has none)\n"
    "  -r, --rate HZ              sample rate (default 44100)\n"
    "  -b, --block FRAMES         largest block handed to the plug-in (default 256)\n"
    "  -t, --tail SECONDS         keep rendering this long after the last event\n"
    "                             (default 1)\n"
    "      --max-length SECONDS   refuse to render for longer (default 3600)\n"
    "  -q, --quiet                keep the plug-in's log lines off standard error,\n"
    "                             except its warnings and errors\n"
    "  -h, --help                 show this help\n"
    "  -V, --version              show the version\n"
    "\n"
    "-p, -c and --set apply to every channel played. Events reach the plug-in at\n"
    "their exact frame. A controller the plug-in maps to a port sets that port\n"
    "there, as hosts do; other controllers reach it as events. The plug-in's own\n"
    "log lines pass through on standard error; a long render draws a progress bar\n"
    "there when it is a terminal. SIGINT or SIGTERM stops the render, leaving a\n"
    "valid file of what was rendered, with exit status 130; a plug-in that does\n"
    "not come back from a block or from loading within 3 s of it (or at a second\n"
    "signal) is ended, and its unfinished file removed.\n";

namespace {

// The range is tested on the wide value before it is narrowed, so the cast loses nothing as long
// as hi is an unsigned long.
unsigned long parseCount(const std::string& text, const char* what, unsigned long lo, unsigned long hi) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull turns a leading minus into a wrapped positive number, -1 into the largest value,
    // hence the test of the first character. Empty text would otherwise read as 0 and pass where
    // lo is 0, as for a note. *end catches leftovers such as the x in 12x, and errno a number too
    // large for the type.
    if (text.empty() || text[0] == '-' || *end || errno || v < lo || v > hi) {
        std::ostringstream m;
        m << "bad " << what << " '" << text << "': expected a whole number from " << lo << " to " << hi;
        throw UserError(m.str());
    }
    return (unsigned long)v;
}

// Any whole number a plug-in could list; whether it lists it is checked once it is loaded.
unsigned long parseWhole(const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The first character must be a digit, which also shuts out the leading spaces and signs that
    // strtoull would take. The comparison with the maximum matters where unsigned long is narrower
    // than unsigned long long.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end || errno ||
        v > std::numeric_limits<unsigned long>::max())
        throw UserError(std::string("bad ") + what + " '" + text + "': expected a whole number");
    return (unsigned long)v;
}

// The default range is the one used for the tail; times of notes and changes pass their own upper
// limit.
double parseSeconds(const std::string& text, const char* what, double lo = 0, double hi = 3600) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // A NaN would slip through both comparisons, so isfinite is needed. It also refuses numbers
    // too large for a double, which strtod returns as infinity. Exponents are accepted: 1e2 is 100
    // seconds.
    if (text.empty() || *end || !std::isfinite(v) || v < lo || v > hi) {
        std::ostringstream m;
        m << "bad " << what << " '" << text << "': expected seconds from " << lo << " to " << hi;
        throw UserError(m.str());
    }
    return v;
}

// Splits at the first colon and returns the bank, then the program. In 0:1:2 the second part is
// 1:2, which parseWhole refuses, as it does an empty part.
std::pair<unsigned long, unsigned long> parseProgram(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UserError("bad program '" + text + "': expected BANK:PROGRAM, for example 0:0");
    return {parseWhole(text.substr(0, colon), "bank"), parseWhole(text.substr(colon + 1), "program number")};
}

// An empty field between two commas is kept, so 69,,1 gives three fields and the empty one is
// refused by the number parser that gets it.
std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

// The text 69,0,1 gives note 69 from 0 s for 1 s at velocity 100. That default is also written in
// USAGE, so the two must change together. The limit holds for start and length separately, not for
// their sum.
Options::Note parseNote(const std::string& text, double longest) {
    const auto f = fields(text);
    if (f.size() < 3 || f.size() > 4)
        throw UserError("bad note '" + text + "': expected NOTE,START,LENGTH[,VELOCITY], for example 69,0,1");
    return {int(parseCount(f[0], "note", 0, 127)), parseSeconds(f[1], "note start", 0, longest),
            parseSeconds(f[2], "note length", 0, longest),
            f.size() == 4 ? int(parseCount(f[3], "velocity", 1, 127)) : 100};
}

// Splits at the first comma: 0.5,0:1 is bank 0, program 1 at 0.5 s. The program is parsed before
// the time, so its error is the one shown when both are bad.
Options::Change parseChange(const std::string& text, double longest) {
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        throw UserError("bad program change '" + text + "': expected TIME,BANK:PROGRAM, for example 0.5,0:1");
    const auto [bank, program] = parseProgram(text.substr(comma + 1));
    return {parseSeconds(text.substr(0, comma), "program change time", 0, longest), bank, program};
}

Options::Setting parseSetting(const std::string& text) {
    // Port names may hold '=', values never do.
    const auto equals = text.rfind('=');
    // Refuses an empty name and an empty value. Without the last test, alpha= would set the port
    // to 0, because strtof gives 0 for empty text and leaves nothing over.
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw UserError("bad setting '" + text + "': expected PORT=VALUE, for example alpha=0.5");
    const std::string value = text.substr(equals + 1);
    char* end = nullptr;
    const float v = std::strtof(value.c_str(), &end);
    // A number beyond the range of float, such as 1e39, comes back as infinity and is refused here
    // too.
    if (*end || !std::isfinite(v))
        throw UserError("bad value '" + value + "' in '" + text + "': expected a number, for example 0.5");
    return {text.substr(0, equals), v};
}

// Channels 1 to 16 become 0 to 15, the numbering in the low four bits of a MIDI status byte, and
// -1 stands for all. No look at errno is needed: strtol returns its largest or smallest value on
// overflow, which the range test refuses.
int parseChannel(const std::string& text) {
    if (text == "all") return -1;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 1 || v > 16)
        throw UserError("bad channel '" + text + "': expected 1 to 16, or all");
    return int(v) - 1;
}

// The choice stays text; whether it suits the output file's format is not looked at here.
std::string parseSampleFormat(const std::string& text) {
    if (text != "16" && text != "24" && text != "float")
        throw UserError("bad sample format '" + text + "': expected 16, 24 or float");
    return text;
}

// Codes for options without a short letter. Starting at 256 keeps them clear of the character
// codes that getopt_long returns for the others.
enum LongOnly { CHANNEL = 256, SET, MAX_LENGTH, STEMS };

}  // namespace

Options parseOptions(int argc, char** argv) {
    // With a null flag, getopt_long returns the last column, which the switch below handles. An
    // option with a short letter must also stand in the short option string, with a colon there if
    // it takes a value. The row of zeros ends the table.
    static const option LONG[] = {
        {"label", required_argument, nullptr, 'l'},
        {"midi", required_argument, nullptr, 'm'},
        {"note", required_argument, nullptr, 'n'},
        {"change", required_argument, nullptr, 'c'},
        {"program", required_argument, nullptr, 'p'},
        {"output", required_argument, nullptr, 'o'},
        {"rate", required_argument, nullptr, 'r'},
        {"block", required_argument, nullptr, 'b'},
        {"tail", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"quiet", no_argument, nullptr, 'q'},
        {"version", no_argument, nullptr, 'V'},
        {"sample-format", required_argument, nullptr, 'f'},
        {"channel", required_argument, nullptr, CHANNEL},
        {"set", required_argument, nullptr, SET},
        {"max-length", required_argument, nullptr, MAX_LENGTH},
        {"stems", required_argument, nullptr, STEMS},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // Times are read once --max-length, which bounds them, is known, wherever it stands.
    std::vector<std::string> notes, changes;
    // Keeps getopt from printing messages of its own, since errors are thrown from here as
    // UserError.
    opterr = 0;
    // getopt keeps its position in a global; this starts it at the first argument behind the
    // program name.
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?', which is what
        // gives it a message apart from that of an unknown option.
        const int c = getopt_long(argc, argv, ":l:m:n:c:p:o:r:b:t:f:hqV", LONG, nullptr);
        if (c == -1) break;
        // optarg is null for options without a value, and a string must not be built from a null
        // pointer.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
            // Given twice, an option with a single value keeps the last one; -n, -c and --set
            // collect theirs in order.
            case 'l':
                o.label = arg;
                break;
            case 'm':
                o.midiFile = arg;
                break;
            case 'n':
                notes.push_back(arg);
                break;
            case 'c':
                changes.push_back(arg);
                break;
            case 'p':
                o.program = parseProgram(arg);
                break;
            case 'o':
                o.output = arg;
                break;
            case 'r':
                o.rate = parseCount(arg, "rate", 1000, 768000);
                break;
            case 'b':
                o.block = parseCount(arg, "block size", 1, 65536);
                break;
            case 't':
                // Held to the fixed default range, not to --max-length, so it can be read at once.
                o.tail = parseSeconds(arg, "tail");
                break;
            case 'f':
                o.sampleFormat = parseSampleFormat(arg);
                break;
            case 'q':
                o.quiet = true;
                break;
            case CHANNEL:
                o.channel = parseChannel(arg);
                break;
            case SET:
                o.settings.push_back(parseSetting(arg));
                break;
            case STEMS:
                o.stems = arg;
                break;
            case MAX_LENGTH:
                // At least one second and at most a week, 604800 seconds.
                o.maxLength = parseSeconds(arg, "maximum length", 1, 7 * 86400);
                break;
            // Returns at once, so a missing plug-in or output is no error with -h or -V and later
            // options are not looked at. A bad option standing before it still throws.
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
    // The limit is final here: -n 60,5000,1 --max-length 7200 is accepted, although 5000 is above
    // the default of 3600 given in USAGE. These errors therefore appear only after those found in
    // the walk above.
    for (const auto& n : notes) o.notes.push_back(parseNote(n, o.maxLength));
    for (const auto& c : changes) o.changes.push_back(parseChange(c, o.maxLength));
    // GNU getopt_long normally moves arguments that are not options to the end, so the plug-in may
    // stand before, between or behind the options. One is taken; a second is an error.
    if (optind < argc) o.plugin = argv[optind++];
    if (optind < argc) throw UserError(std::string("unexpected argument ") + argv[optind] + " (see --help)");
    if (o.plugin.empty()) throw UserError("no plug-in given (see --help)");
    if (o.output.empty()) throw UserError("no output file given: use -o FILE.wav");
    // Either source is enough, and giving both passes this test.
    if (o.midiFile.empty() && o.notes.empty())
        throw UserError("nothing to play: give -m FILE.mid or -n NOTE,START,LENGTH");
    return o;
}
