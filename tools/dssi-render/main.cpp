// SPDX-License-Identifier: GPL-2.0-or-later
// dssi-render: plays a MIDI file or a list of notes through a DSSI synth into an audio file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "audio_file.h"
#include "dssi-render-version.h"
#include "error.h"
#include "log_filter.h"
#include "options.h"
#include "plugin.h"
#include "render.h"
#include "score.h"

namespace {

// Takes one render from the command line to the exit status. run parses the options, builds a
// single score from the file and the options, fits it to the plug-in, splits it by channel and
// hands one voice a channel to render. The vectors played, instances, scores and, when asked for,
// stems run in parallel: index i is the same channel in each. Mistakes surface as a UserError from
// any depth, which main turns into one line and status 1, so the checks stand before the output is
// opened wherever they can. Warnings are gathered on the way and printed once it is open.
constexpr double PROGRESS_SECONDS = 1.0;
constexpr uint64_t MAX_32_BIT_DATA = 0xffffffffull - 65536;  // what a 32-bit chunk size holds, less room for headers

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// %g drops needless zeros: 600 prints as "600", where seconds would give "600.0 s".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Channels count from 0 in the code and from 1 in messages: counts at 0 and 9 give "1, 10".
// Callers look for a comma in the result to choose between "channel" and "channels".
std::string channelList(const std::array<unsigned long, 16>& counts) {
    std::string text;
    for (size_t c = 0; c < counts.size(); ++c)
        if (counts[c]) text += (text.empty() ? "" : ", ") + std::to_string(c + 1);
    return text;
}

// "1 event", "2 events".
std::string count(unsigned long n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

unsigned long total(const std::array<unsigned long, 16>& counts) {
    unsigned long sum = 0;
    for (auto n : counts) sum += n;
    return sum;
}

// What the file holds that will not be played.
void reportFile(const Options& o, const MidiScore& m, std::vector<std::string>& warnings) {
    // Hides the warn of error.h, so that these lines are gathered rather than printed at once.
    const auto warn = [&](const std::string& w) { warnings.push_back(w); };
    const std::string& file = o.midiFile;
    // A negative channel stands for all of them, so the file must then be without a single note to
    // be reported.
    if (o.channel < 0 ? !total(m.notes) : !m.notes[size_t(o.channel)]) {
        // With no notes on any channel there is none to suggest, so the plain message serves a
        // chosen channel too.
        if (o.channel < 0 || !total(m.notes)) warn(file + " has no notes");
        else
            warn("channel " + std::to_string(o.channel + 1) + " of " + file + " has no notes; it has notes on channel" +
                 (channelList(m.notes).find(',') == std::string::npos ? " " : "s ") + channelList(m.notes) +
                 " (choose one with --channel)");
    }
    if (total(m.other))
        warn("skipped " + count(total(m.other), "event") + " on channel" +
             (channelList(m.other).find(',') == std::string::npos ? " " : "s ") + channelList(m.other) + " of " + file +
             " (--channel all plays every channel with notes, each through an instance of its own)");
    if (m.sysex) warn("skipped " + count(m.sysex, "system exclusive message") + " in " + file);
    if (m.extraTracks)
        warn("skipped " + count(m.extraTracks, "track") + " of " + file + " beyond those its header announces");
}

std::string programName(unsigned long bank, unsigned long program) {
    return std::to_string(bank) + ":" + std::to_string(program);
}

// For programs the user asked for, where a wrong one ends the run; those the file selects are
// merely skipped by fitToPlugin.
void requireListed(const PluginInstance& instance, unsigned long bank, unsigned long program) {
    if (!instance.lists(bank, program))
        throw UserError("no program " + programName(bank, program) + " in " + instance.label() +
                        " (it has: " + instance.programList() + ")");
}

// The file's program changes to programs the plug-in does not list are left
// out; controllers the plug-in maps to a port become settings of the port.
void fitToPlugin(Score& score, const PluginInstance& instance, const std::string& file,
                 std::vector<std::string>& warnings) {
    const auto warn = [&](const std::string& w) { warnings.push_back(w); };
    // A set, so that the warning names each program once, while unlistedCount counts every change:
    // three changes to 0:99 read "3 program changes" and list 0:99 once.
    std::set<std::pair<unsigned long, unsigned long>> unlisted;
    unsigned long unlistedCount = 0;
    std::map<int, unsigned long> unbounded;  // controller: changes left out
    auto& events = score.events();
    std::vector<ScoreEvent> kept;
    kept.reserve(events.size());
    // Taken by copy, as a controller event may be rewritten below before it is kept.
    for (ScoreEvent e : events) {
        if (e.kind == ScoreEvent::PROGRAM && !instance.lists(e.bank, e.program)) {
            unlisted.insert({e.bank, e.program});
            ++unlistedCount;
            continue;
        }
        if (e.kind == ScoreEvent::CONTROL) {
            // A negative port means the plug-in maps nothing to this controller, and the event
            // stays a controller.
            const long port = instance.controllerPorts()[size_t(e.controller)];
            if (port >= 0) {
                // No value comes back for a port without a range to scale to, so the change is
                // dropped and counted by controller.
                const auto value = instance.fromController(unsigned(port), e.value);
                if (!value) {
                    ++unbounded[e.controller];
                    continue;
                }
                // Only the kind and the port fields change; the event keeps its time and channel.
                e.kind = ScoreEvent::PORT, e.port = unsigned(port), e.portValue = *value;
            }
        }
        kept.push_back(e);
    }
    events = std::move(kept);
    score.sort();
    if (unlistedCount) {
        std::string list;
        for (const auto& [bank, program] : unlisted) list += (list.empty() ? "" : ", ") + programName(bank, program);
        warn("skipped " + count(unlistedCount, "program change") + " in " + file + " to programs " + instance.label() +
             " does not list: " + list + " (it has: " + instance.programList() + ")");
    }
    for (const auto& [controller, n] : unbounded)
        warn("skipped " + count(n, "change") + " of controller " + std::to_string(controller) + " in " + file +
             ": it sets port '" + instance.portName(unsigned(instance.controllerPorts()[size_t(controller)])) +
             "', which has no range to scale them to");
}

void applySettings(const Options& o, PluginInstance& instance) {
    for (const auto& s : o.settings) {
        const unsigned long port = instance.controlInput(s.port);
        const auto [lo, hi] = instance.range(port);
        // A bound that is missing leaves that side open. The limits themselves are accepted.
        if ((lo && s.value < *lo) || (hi && s.value > *hi)) {
            char range[80];
            // At least one bound is set here, or the test above could not have failed, so the last
            // branch may read hi.
            if (lo && hi) std::snprintf(range, sizeof range, "from %g to %g", double(*lo), double(*hi));
            else if (lo) std::snprintf(range, sizeof range, "from %g up", double(*lo));
            else std::snprintf(range, sizeof range, "up to %g", double(*hi));
            char value[32];
            std::snprintf(value, sizeof value, "%g", double(s.value));
            throw UserError(std::string("bad value ") + value + " for port " + std::to_string(port) + " '" +
                            instance.portName(port) + "': expected " + range);
        }
        instance.setControl(port, s.value);
    }
}

// The channels with notes under --channel all (channel 1 when none has any), else the one chosen.
std::vector<int> channelsToPlay(const Options& o, const MidiScore& midi) {
    if (o.channel >= 0) return {o.channel};
    // Ascending, which run relies on: notes from the options bring in channel 1 even when the file
    // has none there, so it comes first, and played.front() is where run puts them. A file with
    // notes on channels 3 and 10 gives {2, 9}, or {0, 2, 9} with such notes.
    std::vector<int> played;
    for (int c = 0; c < 16; ++c)
        if (midi.notes[size_t(c)] || (c == 0 && !o.notes.empty())) played.push_back(c);
    // Never left empty, as run takes the front and an instance for it.
    if (played.empty()) played.push_back(0);
    return played;
}

// The score of each channel played, in the order given; events of other channels
// (controllers of a channel without notes) play nowhere, and are counted by channel.
std::vector<Score> splitByChannel(const Score& score, const std::vector<int>& played,
                                  std::array<unsigned long, 16>& unplayed) {
    // scores[i] belongs to played[i], also when it stays without events.
    std::vector<Score> scores(played.size());
    for (const ScoreEvent& e : score.events()) {
        const auto at = std::find(played.begin(), played.end(), e.channel);
        if (at == played.end()) ++unplayed[size_t(e.channel)];
        else scores[size_t(at - played.begin())].add(e);
    }
    return scores;
}

// FOLDER/channel-02.wav for channel 2, the extension that of the output.
std::string stemPath(const Options& o, int channel) {
    // "-" has no extension to borrow; .au matches the format audioFormatFor gives it, which the
    // stems share.
    const std::string extension = o.output == "-" ? ".au" : std::filesystem::path(o.output).extension().string();
    char name[32];
    std::snprintf(name, sizeof name, "channel-%02d", channel + 1);
    return (std::filesystem::path(o.stems) / (name + extension)).string();
}

int run(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    if (o.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("dssi-render %s\n%s\n", DSSI_RENDER_VERSION, sf_version_string());
        return 0;
    }
    // Checked before the fork and long before the plug-in is loaded, so that a bad name or sample
    // format fails at once.
    const AudioFormat format = audioFormatFor(o.output, o.sampleFormat);
    if (o.output == "-" && isatty(STDOUT_FILENO))
        throw UserError("standard output is a terminal: redirect it, or give -o a file name");
    // When the fork succeeds, all that follows runs in the child, with descriptor 2 a pipe to the
    // filter; the parent never returns from this call.
    startLogFilter(o.quiet, o.output);
    stopOnSignals();
    // A file that outgrows the user's limit is a failed write, reported, not a killed render.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before the plug-in is loaded: what it writes to descriptor 1 joins the log, not the audio.
    if (o.output == "-") claimStandardOutput();

    const double rate = double(o.rate);
    // Said once everything is checked and the file is open, just before the render starts.
    std::vector<std::string> warnings;
    MidiScore midi;
    if (!o.midiFile.empty()) {
        midi = readMidiFile(o.midiFile, rate, o.channel);
        reportFile(o, midi, warnings);
    }
    // One instance for each channel played, as a chip plays one voice a channel.
    const std::vector<int> played = channelsToPlay(o, midi);
    // The options' notes and programs are added to the file's own score, so both are sorted,
    // measured and fitted together.
    Score& score = midi.score;
    const int first = played.front();
    for (const auto& n : o.notes) {
        const uint64_t on = frameAt(n.start, rate);
        score.add(ScoreEvent::noteOn(on, first, n.note, n.velocity));
        score.add(ScoreEvent::noteOff(on + frameAt(n.length, rate), first, n.note, 64));
    }
    for (const int c : played) {
        // The options' programs go to every channel played, while their notes go to the first
        // alone.
        if (o.program) score.add(ScoreEvent::programChange(0, c, o.program->first, o.program->second));
        for (const auto& change : o.changes)
            score.add(ScoreEvent::programChange(frameAt(change.time, rate), c, change.bank, change.program));
    }
    // The additions above were appended out of order.
    score.sort();
    // The length is settled here, before fitToPlugin: events it leaves out do not change it.
    const uint64_t frames = renderLength(score, frameAt(o.tail, rate));
    if (double(frames) > o.maxLength * rate)
        throw UserError("the render would last " + seconds(double(frames) / rate) + ", longer than the " +
                        number(o.maxLength) + " s that --max-length allows");

    // Declared before the instances, and so destroyed after them: they run the library's code
    // until they are gone.
    PluginLibrary library(findPlugin(o.plugin));
    const DSSI_Descriptor& descriptor = library.descriptor(o.label);
    std::vector<std::unique_ptr<PluginInstance>> instances;
    for (size_t i = 0; i < played.size(); ++i) {
        instances.push_back(std::make_unique<PluginInstance>(descriptor, o.rate, o.block));
        applySettings(o, *instances.back());
    }
    // All instances come from one descriptor, so the first answers for the rest on programs, ports
    // and channel count.
    PluginInstance& instance = *instances.front();
    // The options' programs must pass before fitToPlugin, which would otherwise drop an unlisted
    // one with a mere warning that blames the file.
    if (o.program) requireListed(instance, o.program->first, o.program->second);
    for (const auto& c : o.changes) requireListed(instance, c.bank, c.program);
    fitToPlugin(score, instance, o.midiFile, warnings);
    // As hosts do at start: the first program, before anything the score selects at frame 0.
    if (!o.program && instance.lists(0, 0))
        for (const int c : played) score.events().insert(score.events().begin(), ScoreEvent::programChange(0, c, 0, 0));
    std::array<unsigned long, 16> unplayed{};
    const std::vector<Score> scores = splitByChannel(score, played, unplayed);
    if (total(unplayed)) {
        const bool one = channelList(unplayed).find(',') == std::string::npos;
        warnings.push_back("skipped " + count(total(unplayed), "event") + " on channel" + (one ? " " : "s ") +
                           channelList(unplayed) + " of " + o.midiFile + ", which " + (one ? "has" : "have") +
                           " no notes");
    }
    // Every program a voice selects, loaded before the render: an offline render must not depend on the machine's load.
    for (size_t i = 0; i < played.size(); ++i) {
        // Read from the split scores, so each instance loads just what its own channel selects,
        // the 0:0 put in above included.
        std::vector<PluginInstance::Program> selected;
        for (const ScoreEvent& e : scores[i].events())
            if (e.kind == ScoreEvent::PROGRAM) selected.push_back({e.bank, e.program});
        instances[i]->loadAhead(selected);
    }
    // A stereo float render takes 2 * 4 = 8 bytes a frame, so 536862719 frames fit, a little over
    // 3 hours 6 minutes at 48000 Hz. Ogg Vorbis gives 0 bytes a sample and skips the test.
    if (format.bytesPerSample && frames * instance.channels() * format.bytesPerSample > MAX_32_BIT_DATA)
        throw UserError("the render would not fit in " + format.name +
                        ", which holds at most 4 GB: " + "shorten it, or write .flac");

    // Opening empties a file of that name, so it waits until the checks above have passed: a
    // mistake they catch leaves the old file as it was.
    AudioFile out(o.output, format, instance.channels(), o.rate);
    // From here on the filter, should it have to kill the render, treats the file as begun and
    // removes it; before this it must leave it alone.
    outputOpened();
    std::vector<std::unique_ptr<AudioFile>> stems;
    if (!o.stems.empty()) {
        // The error is not looked at: without the folder, opening the first stem fails and says
        // why.
        std::error_code ec;
        std::filesystem::create_directories(o.stems, ec);
        for (const int c : played)
            stems.push_back(std::make_unique<AudioFile>(stemPath(o, c), format, instance.channels(), o.rate));
    }
    std::vector<Voice> voices;
    for (size_t i = 0; i < played.size(); ++i)
        voices.push_back({*instances[i], scores[i], stems.empty() ? nullptr : stems[i].get()});
    for (const auto& w : warnings) warn(w);
    // The last field asks for progress, and only when there is more than a second of audio to
    // render.
    const RenderSettings settings{o.rate, o.block, frames, double(frames) / rate > PROGRESS_SECONDS};
    const uint64_t written = render(voices, settings, out);
    // Closed by hand, as the destructor takes a file not yet closed for an unfinished one and
    // removes it, and because a failure here has to reach main.
    out.close();
    for (const auto& stem : stems) stem->close();
    if (out.clipped()) warn(count(out.clipped(), "sample") + " beyond full scale clipped in " + out.name());
    for (const auto& stem : stems)
        if (stem->clipped()) warn(count(stem->clipped(), "sample") + " beyond full scale clipped in " + stem->name());
    // An interrupted render has been closed like a full one and its file stays, shorter; this
    // message and the status tell the two apart. 130 is the shell's 128 plus SIGINT's 2.
    if (interrupted()) {
        std::fprintf(stderr, "dssi-render: interrupted: %s holds the first %s of %s\n", out.name().c_str(),
                     seconds(double(written) / rate).c_str(), seconds(double(frames) / rate).c_str());
        return 130;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Started with a standard descriptor closed, the next file opened would take its
    // number, and what is written there would land in it: hold each one open.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0) return 1;
    // Catching here also makes sure the stack unwinds, so that the AudioFile destructors remove
    // what was left unfinished.
    try {
        return run(argc, argv);
    } catch (const UserError& e) {
        std::fprintf(stderr, "dssi-render: %s\n", e.what());
    } catch (const std::exception& e) {
        // "failed" marks an error that is not put down to the user, such as memory running out;
        // the status is 1 either way.
        std::fprintf(stderr, "dssi-render: failed: %s\n", e.what());
    }
    return 1;
}
