// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_child.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "frame_json.h"
#include "json.h"
#include "load_error.h"
#include "phrase.h"
#include "phrase_json.h"
#include "render_answer.h"
#include "render_errors.h"
#include "report.h"
#include "tap.h"
#include "trace.h"
#include "wav_base64.h"

namespace {

namespace fs = std::filesystem;

// Runs one render in a process of its own. renderChild() sets the limits, taps the output
// descriptors, starts Python and reads standard input to its end. The parsed request goes to
// answer(), which writes the module into a temporary folder, loads it under a trace and plays the
// phrase, gathering samples, frames, log lines and errors into one JSON object. An exception on
// that way becomes a failed answer instead. The limits come first, so that they already hold for
// Python and for the module's code.
void limitSelf() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the server gone, nobody waits for the answer
    // Soft and hard limit get the same value, so an unprivileged process cannot raise it again
    // later.
    const auto limit = [](int resource, rlim_t value) {
        rlimit r{value, value};
        setrlimit(resource, &r);
    };
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_CPU, 20);          // seconds; the server kills it well before
    limit(RLIMIT_FSIZE, 64 << 20);  // what it may write into a file
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizer builds go without this one, as their shadow memory reserves far more address
    // space. The cast matters: 4 << 30 does not fit an int.
    limit(RLIMIT_AS, rlim_t(4) << 30);  // a patch that allocates without end fails in Python
#endif
}

// A directory of its own, removed at the end.
class TempDir {
public:
    TempDir() {
        std::error_code error;
        std::string model = (fs::temp_directory_path(error) / "tobrelund-workbench-XXXXXX").string();
        // mkdtemp() fills in the X's in place. On failure the path stays empty, which answer()
        // checks.
        if (mkdtemp(model.data())) _path = model;
    }
    ~TempDir() {
        std::error_code error;
        if (!_path.empty()) fs::remove_all(_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// The folder's other modules, importable beside the patch as the plug-in has them.
void besideIt(const fs::path& dir, const Json& folder, const std::string& file) {
    if (!folder.isString()) return;
    std::error_code error;
    for (fs::directory_iterator it(folder.string(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& module = it->path();
        // The patch itself is passed over, since the request's text already stands under that
        // name. A link that fails does not end the loop: increment() sets error anew before the
        // condition reads it.
        if (module.extension() == ".py" && module.filename() != file)
            fs::create_symlink(module, dir / module.filename(), error);
    }
}

Json answer(const Python& python, const std::string& file, const Json& request, Tap& out, Tap& err) {
    const std::string text = request["text"].string();
    const Phrase phrase = phraseFrom(request["phrase"]);
    TempDir dir;
    if (dir.path().empty()) throw std::runtime_error("no temporary folder for the render");
    const fs::path patch = dir.path() / file;
    // The unnamed stream closes at the end of this statement, so the text is on disk before Python
    // loads it.
    std::ofstream(patch, std::ios::binary) << text;
    besideIt(dir.path(), request["folder"], file);
    RenderErrors errors(patch.string(), file, text);
    // The temporary folder means nothing to the user: the file is named as in theirs.
    const auto named = [&](std::string line) {
        for (size_t at; (at = line.find(patch.string())) != std::string::npos;)
            line.replace(at, patch.string().size(), file);
        return line;
    };
    Json log = Json::Array();
    const auto logged = [&](const std::string& lines) {
        std::istringstream in(lines);
        // DEBUG lines and empty ones are dropped, and the log stops growing at 2000 lines.
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.rfind("DEBUG ", 0) != 0 && log.array().size() < 2000)
                log.array().push_back(named(line));
    };
    Json frames = Json::Array();
    std::vector<float> samples;
    {
        const PatchTrace trace(python, patch.string());
        // What the load printed on standard output is dropped; what it wrote on standard error
        // goes to the log and, if the load failed, explains why.
        out.take();
        const std::string loadLog = err.take();
        logged(loadLog);
        if (!trace) {
            errors.loadFailed(loadFailure(loadLog, patch.string()));
        } else {
            std::string refusal;
            const int index = trace.claimedIndex(&refusal);
            // Neither error stops the playing below: a module without an index is still heard,
            // with the error beside its sound.
            if (!refusal.empty()) errors.add("Load", Json(), refusal);
            else if (index < 0)
                errors.add("Load", Json(),
                           "it has no program.index, so the plug-in will never play it "
                           "(give it one, for example program.index = 1)");
            trace.play(
                phrase, out, err,
                [&](const FrameRow& row) {
                    Json frame = frameJson(row);
                    frame["errors"] = named(frame["errors"].string());
                    frames.array().push_back(std::move(frame));
                    logged(row.printed);
                    logged(row.errors);
                    // Gets the raw text, not the named one, because the line lookup searches for
                    // the temporary path.
                    errors.frameLog(row.errors);
                },
                [&](const float* s, unsigned long n) { samples.insert(samples.end(), s, s + n); });
        }
    }
    Json a;
    a["rate"] = double(phrase.sampleRate);
    a["seconds"] = phrase.seconds;
    // Without samples the audio is null, not a WAV file of no length.
    a["audio"] = samples.empty() ? Json() : Json(base64(wav16(samples, phrase.sampleRate)));
    a["frames"] = std::move(frames);
    a["log"] = std::move(log);
    a["errors"] = errors.json();
    a["suspended"] = errors.suspended();
    return a;
}

}  // namespace

int renderChild() {
    limitSelf();
    // The descriptors are ours from here: the answer goes through the tap's original.
    Tap out(STDOUT_FILENO), err(STDERR_FILENO);
    // Python starts before the input is read, so a child kept waiting for its request has this
    // behind it.
    const Python python;
    // Drops what the start of Python wrote, which would otherwise show up in the module's load
    // log.
    err.take();
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (input.empty()) _exit(0);  // the server ended before it needed this one
    Json result;
    try {
        const Json request = Json::parse(input);
        result = answer(python, request["file"].string(), request, out, err);
    } catch (const std::exception& e) {
        result = failedRender("Crash", std::string("the render failed: ") + e.what());
    }
    FILE* const original = out.original();
    const std::string text = result.dump();
    std::fwrite(text.data(), 1, text.size(), original);
    // _exit() does not flush stdio buffers, so without this the end of the answer could be lost.
    std::fflush(original);
    // Nothing after the answer is worth the time: no destructors, no Python finalisation.
    _exit(0);
}
