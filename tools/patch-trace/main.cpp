// SPDX-License-Identifier: GPL-2.0-or-later
// tobrelund-trace: plays one note through a patch module and prints the chip's
// registers frame by frame, with what the patch printed; optionally renders it.

#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "../dssi-render/error.h"
#include "../dssi-render/wav.h"
#include "load_error.h"
#include "options.h"
#include "plot.h"
#include "report.h"
#include "tap.h"
#include "trace.h"

namespace {

namespace fs = boost::filesystem;

// Taken before the synthesiser's static objects are built (they log) and given
// back after they are gone: the user sees the trace and one line per error,
// never the synthesiser's own log. Loggers have priority 101.
Tap OUT __attribute__((init_priority(102))){STDOUT_FILENO};
Tap ERR __attribute__((init_priority(102))){STDERR_FILENO};

// The extension is compared case-sensitively, so LEAD.PY is refused. access sets the errno that
// the message reports; a readable directory named x.py gets past it and is caught by the last
// test.
void checkPatchFile(const std::string& patch) {
    if (fs::path(patch).extension() != ".py") throw UserError("bad patch '" + patch + "': expected a file NAME.py");
    if (access(patch.c_str(), R_OK)) throw UserError("cannot read " + patch + ": " + std::strerror(errno));
    if (!fs::is_regular_file(patch)) throw UserError("cannot read " + patch + ": not a file");
}

// Prints the lines above the table. The rate shown is the one from the command line when that is
// above 0, else the patch's own, the same choice as for the picture.
void printHeader(FILE* out, const TraceOptions& o, int index, const PatchTrace& trace, const std::string& printed) {
    std::fprintf(out, "# %s: program %d, %g frames a second; note %d, velocity %d, held %g s\n",
                 fs::path(o.patch).filename().c_str(), index, o.rate > 0 ? o.rate : double(trace.rate()), o.note,
                 o.velocity, o.length);
    if (const std::string text = oneLine(printed); !text.empty())
        std::fprintf(out, "# printed while loading: %s\n", text.c_str());
    std::fprintf(out, "%s\n", tableHeader().c_str());
}

// The order of steps matters: names are checked before the patch is loaded, and the patch is
// accepted before the WAV file is opened, so a refused patch leaves no new file behind. Apart from
// help and version, nothing is printed until then. Failures are thrown, which leaves the error
// printing to main.
int run(int argc, char** argv) {
    FILE* const out = OUT.original();
    const TraceOptions o = parseTraceOptions(argc, argv);
    if (o.help) {
        std::fputs(TRACE_USAGE, out);
        return 0;
    }
    if (o.version) {
        std::fprintf(out, "tobrelund-trace %s\n", TOBRELUND_VERSION);
        return 0;
    }
    checkPatchFile(o.patch);
    if (!o.plot.empty()) checkPlotName(o.plot);
    const PatchTrace trace(o.patch);
    // Collects what loading printed before play is handed OUT for the text of the frames.
    const std::string printed = OUT.take();
    if (!trace)
        throw UserError("cannot load " + o.patch + ": " + loadFailure(ERR.take(), fs::absolute(o.patch).string()));
    // The plug-in would not list it: a trace of it would mislead.
    std::string refusal;
    const int index = trace.claimedIndex(&refusal);
    // Tested before the index, so a stated reason is shown in preference to the message about a
    // missing program.index.
    if (!refusal.empty()) throw UserError("cannot load " + o.patch + ": " + refusal);
    if (index < 0)
        throw UserError("cannot load " + o.patch + ": it has no program.index, so the plug-in will never play it " +
                        "(give it one, for example program.index = 1)");
    std::optional<WavWriter> wav;
    if (!o.wav.empty()) wav.emplace(o.wav, 1, o.sampleRate);
    if (o.csv) {
        std::fprintf(out, "%s\n", csvHeader().c_str());
    } else {
        printHeader(out, o, index, trace, printed);
    }
    std::vector<FrameRow> rows;
    std::vector<float> samples;
    AudioSink audio;
    // The sink is set only when a WAV file or a picture needs the sound. The samples are gathered
    // in memory for the picture alone; the WAV file is written block by block.
    if (wav || !o.plot.empty())
        audio = [&](const float* s, unsigned long n) {
            if (wav) wav->write({s}, n);
            if (!o.plot.empty()) samples.insert(samples.end(), s, s + n);
        };
    trace.play(
        o, OUT, ERR,
        [&](const FrameRow& row) {
            std::fprintf(out, "%s\n", (o.csv ? csvLine(row) : tableLine(row)).c_str());
            if (!o.plot.empty()) rows.push_back(row);
        },
        audio);
    // Closed before the picture is drawn, so a failure there comes after the WAV file is finished.
    if (wav) wav->close();
    if (!o.plot.empty()) {
        char title[160];
        // snprintf cuts a longer title to fit the buffer.
        std::snprintf(title, sizeof title, "%s: note %d, velocity %d, held %g s", fs::path(o.patch).filename().c_str(),
                      o.note, o.velocity, o.length);
        drawPlot(o.plot, title, rows, o.rate > 0 ? o.rate : double(trace.rate()), samples, o.sampleRate);
    }
    return 0;
}

}  // namespace

// status stays 1 unless run returns, so an exception caught here ends in exit code 1. UserError is
// caught first and shown with its bare message; other exceptions are marked "failed:".
int main(int argc, char** argv) {
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const UserError& e) {
        std::fprintf(ERR.original(), "tobrelund-trace: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(ERR.original(), "tobrelund-trace: failed: %s\n", e.what());
    }
    // Flushed while the static OUT and ERR still exist: they are destroyed after main returns.
    std::fflush(OUT.original());
    std::fflush(ERR.original());
    return status;
}
