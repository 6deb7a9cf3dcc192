#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "error.h"

const char* const USAGE =
    "Usage: dssi-render [OPTIONS] PLUGIN -o OUT.wav (-m FILE.mid | -n NOTE,START,LENGTH ...)\n"
    "Renders notes through a DSSI synth plug-in into a 32-bit float WAV file.\n"
    "\n"
    "PLUGIN is the path of a DSSI library, or its file name (with or without .so)\n"
    "looked up on DSSI_PATH as hosts do.\n"
    "\n"
    "  -l, --label LABEL          the plug-in in the library (default: the first)\n"
    "  -m, --midi FILE            play channel 1 of a Standard MIDI File: notes,\n"
    "                             program changes, bank select (controllers 0, 32)\n"
    "  -n, --note NOTE,START,LENGTH[,VELOCITY]\n"
    "                             play MIDI note NOTE from START for LENGTH seconds\n"
    "                             (velocity 1 to 127, default 100); repeatable\n"
    "  -c, --change TIME,BANK:PROGRAM\n"
    "                             select a program at TIME seconds; repeatable\n"
    "  -p, --program BANK:PROGRAM select a program before the first note\n"
    "  -o, --output FILE          the WAV file to write\n"
    "  -r, --rate HZ              sample rate (default 44100)\n"
    "  -b, --block FRAMES         largest block handed to the plug-in (default 256)\n"
    "  -t, --tail SECONDS         keep rendering this long after the last event\n"
    "                             (default 1)\n"
    "  -h, --help                 show this help\n"
    "\n"
    "Events reach the plug-in at their exact frame. The plug-in's own log lines\n"
    "pass through on standard error; a long render draws a progress bar there\n"
    "when it is a terminal.\n";

namespace {

unsigned long parseCount(const std::string& text, const char* what, unsigned long lo, unsigned long hi) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end || errno || v < lo || v > hi) {
        std::ostringstream m;
        m << "bad " << what << " '" << text << "': expected a whole number from " << lo << " to " << hi;
        throw UserError(m.str());
    }
    return (unsigned long) v;
}

double parseSeconds(const std::string& text, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v) || v < 0 || v > 3600)
        throw UserError(std::string("bad ") + what + " '" + text + "': expected seconds from 0 to 3600");
    return v;
}

std::pair<unsigned long, unsigned long> parseProgram(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UserError("bad program '" + text + "': expected BANK:PROGRAM, for example 0:0");
    return {parseCount(text.substr(0, colon), "bank", 0, 16383),
            parseCount(text.substr(colon + 1), "program number", 0, 127)};
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

Options::Note parseNote(const std::string& text) {
    const auto f = fields(text);
    if (f.size() < 3 || f.size() > 4)
        throw UserError("bad note '" + text + "': expected NOTE,START,LENGTH[,VELOCITY], for example 69,0,1");
    return {int(parseCount(f[0], "note", 0, 127)), parseSeconds(f[1], "note start"), parseSeconds(f[2], "note length"),
            f.size() == 4 ? int(parseCount(f[3], "velocity", 1, 127)) : 100};
}

Options::Change parseChange(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        throw UserError("bad program change '" + text + "': expected TIME,BANK:PROGRAM, for example 0.5,0:1");
    const auto [bank, program] = parseProgram(text.substr(comma + 1));
    return {parseSeconds(text.substr(0, comma), "program change time"), bank, program};
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    static const option LONG[] = {
        {"label", required_argument, nullptr, 'l'},   {"midi", required_argument, nullptr, 'm'},
        {"note", required_argument, nullptr, 'n'},    {"change", required_argument, nullptr, 'c'},
        {"program", required_argument, nullptr, 'p'}, {"output", required_argument, nullptr, 'o'},
        {"rate", required_argument, nullptr, 'r'},    {"block", required_argument, nullptr, 'b'},
        {"tail", required_argument, nullptr, 't'},    {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":l:m:n:c:p:o:r:b:t:h", LONG, nullptr);
        if (c == -1) break;
        const std::string arg = optarg ? optarg : "";
        switch (c) {
            case 'l': o.label = arg; break;
            case 'm': o.midiFile = arg; break;
            case 'n': o.notes.push_back(parseNote(arg)); break;
            case 'c': o.changes.push_back(parseChange(arg)); break;
            case 'p': o.program = parseProgram(arg); break;
            case 'o': o.output = arg; break;
            case 'r': o.rate = parseCount(arg, "rate", 1000, 768000); break;
            case 'b': o.block = parseCount(arg, "block size", 1, 65536); break;
            case 't': o.tail = parseSeconds(arg, "tail"); break;
            case 'h': o.help = true; return o;
            case ':': throw UserError(std::string("option ") + argv[optind - 1] + " needs a value");
            default: throw UserError(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
        }
    }
    if (optind < argc) o.plugin = argv[optind++];
    if (optind < argc) throw UserError(std::string("unexpected argument ") + argv[optind] + " (see --help)");
    if (o.plugin.empty()) throw UserError("no plug-in given (see --help)");
    if (o.output.empty()) throw UserError("no output file given: use -o FILE.wav");
    if (o.midiFile.empty() && o.notes.empty()) throw UserError("nothing to play: give -m FILE.mid or -n NOTE,START,LENGTH");
    return o;
}
