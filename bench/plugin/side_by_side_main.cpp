// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks' main: Google Benchmark's own, and after a console run with
// side-by-side cases, tables of each of our cases' median realtime factor and
// its ratio to xsynth-dssi's median of the same run, at the same rate and
// block size: xsynth-dssi holding the same note (its cheapest way to play it),
// and for our retriggered cases also xsynth-dssi retriggered alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "side_by_side.h"

namespace {

// Stripped from a benchmark's name, it leaves exactly SideBySideCase::name(), the key of all the
// maps below: "SideBySide/lv2/default/A4/64/48000" becomes "lv2/default/A4/64/48000".
const std::string PREFIX = "SideBySide/";
// The table columns. They must list the block sizes the cases are registered with, as a size left
// out here gets no column.
const unsigned long BLOCKS[] = {16, 64, 256, 1024};

bool ours(const std::string& player) { return player == "tobrelund" || player == "baseline"; }

// Collects the counters as runs are reported and prints the tables once, in Finalize, because a
// ratio needs both players' results and these arrive in separate reports.
class SideBySideTable : public benchmark::ConsoleReporter {
public:
    explicit SideBySideTable(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // function_name is the same for single runs and their aggregates, so both land under
            // one key.
            const std::string& name = run.run_name.function_name;
            if (name.rfind(PREFIX, 0) != 0) continue;
            const std::string key = name.substr(PREFIX.size());
            // A failed run has no figures to collect; its key in _failed is what makes main return
            // 1.
            if (run.error_occurred) {
                _failed[key] = run.error_message;
                continue;
            }
            // Each repetition adds one value, and median() later reduces them to one figure.
            for (const char* counter : {"realtime_factor", "helper_cpu", "total_factor"}) {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end()) continue;
                // Without the single runs (aggregates only), their median stands for them.
                if (run.run_type == Run::RT_Iteration) _values[counter][key].push_back(found->second);
                else if (run.aggregate_name == "median") _medians[counter][key] = found->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // try_emplace leaves a case with single runs untouched; otherwise it stores a vector of
        // one element, the reported median.
        for (auto& [counter, medians] : _medians)
            for (const auto& [name, median] : medians) _values[counter].try_emplace(name, 1, median);
        if (_values.empty() && _failed.empty()) return;
        std::set<unsigned long> rates;
        // factor is 0 for a case that did not run, so a filtered run prints tables only for the
        // rates it measured.
        for (const SideBySideCase& c : sideBySideCases())
            if (factor(c.name()) > 0) rates.insert(c.rate);
        for (const unsigned long rate : rates) {
            std::printf(
                "\nAt %lu Hz: ours ÷ xsynth-dssi holding the same note (realtime factors, same block size):\n\n", rate);
            header("case");
            row(
                rate, [](const SideBySideCase& c) { return ours(c.player); },
                [&](const SideBySideCase& c) { return ratio(factor(c.name()), factor(xsynth(c, false).name())); });
            std::printf("\nAt %lu Hz: ours retriggered ÷ xsynth-dssi retriggered alike:\n\n", rate);
            header("case");
            row(
                rate, [](const SideBySideCase& c) { return ours(c.player) && c.retriggered; },
                [&](const SideBySideCase& c) { return ratio(factor(c.name()), factor(xsynth(c, true).name())); });
            std::printf("\nAt %lu Hz: realtime factors (seconds of audio per second of the calling thread's CPU):\n\n",
                        rate);
            header("case");
            // The lv2 cases are left out here and set against the DSSI ones in a table of their
            // own.
            row(
                rate, [](const SideBySideCase& c) { return c.player != "lv2"; },
                [&](const SideBySideCase& c) { return number(factor(c.name())); });
        }
        std::printf("\nThe LV2 front end against the DSSI one, same case (LV2 ÷ DSSI realtime factor):\n\n");
        header("case");
        row(
            0, [](const SideBySideCase& c) { return c.player == "lv2"; },
            [&](const SideBySideCase& c) {
                // Only the player is changed, so this relies on both front ends' cases being
                // registered with identical piece names.
                SideBySideCase dssi = c;
                dssi.player = "tobrelund";
                return ratio(factor(c.name()), factor(dssi.name()));
            });
        std::printf(
            "\nThe CPU of the player's other threads, as a share of the calling thread's (shown where above 1 "
            "%%):\n\n");
        header("case");
        // row also asks keep for each cell: with 0.5 % at 16 frames and 3 % at 64, the line
        // appears with the first cell blank.
        row(
            0, [&](const SideBySideCase& c) { return helpers(c) > 0.01; },
            [&](const SideBySideCase& c) { return number(100 * helpers(c)) + " %"; });
        for (const unsigned long rate : rates) {
            std::printf(
                "\nAt %lu Hz, every thread's CPU counted (the calling thread's and the player's others', such as "
                "our frame worker): ours ÷ xsynth-dssi holding the same note:\n\n",
                rate);
            header("case");
            row(
                rate, [](const SideBySideCase& c) { return ours(c.player); },
                [&](const SideBySideCase& c) {
                    return ratio(median("total_factor", c.name()), median("total_factor", xsynth(c, false).name()));
                });
        }
        for (const auto& [name, message] : _failed) std::printf("FAILED %s: %s\n", name.c_str(), message.c_str());
    }

    // A side-by-side case failed (it made no sound, or a player could not play it).
    bool failed() const { return !_failed.empty(); }

private:
    static void header(const char* first) {
        std::printf("| %s |", first);
        for (const unsigned long block : BLOCKS) std::printf(" %lu frames |", block);
        std::printf("\n|---|");
        for (size_t i = 0; i < std::size(BLOCKS); ++i) std::printf("---|");
        std::printf("\n");
    }
    // One line per case that has a figure and passes keep, at rate (or at every rate when 0), a cell per block size.
    template <class Keep, class Cell>
    void row(unsigned long rate, Keep keep, Cell cell) const {
        // A case is registered once per block size, but the first one that passes keep prints the
        // cells for all of them; this set skips the others.
        std::set<std::string> done;
        for (const SideBySideCase& c : sideBySideCases()) {
            if ((rate && c.rate != rate) || !keep(c)) continue;
            const std::string line = c.player + "/" + c.piece + (rate ? "" : " at " + std::to_string(c.rate) + " Hz");
            if (!done.insert(line).second) continue;
            std::string cells;
            bool any = false;
            for (const unsigned long block : BLOCKS) {
                SideBySideCase at = c;
                at.block = block;
                // The case at this block size must have a figure and pass keep itself, since c was
                // tested at its own size only.
                const bool shown = factor(at.name()) > 0 && keep(at);
                const std::string text = shown ? cell(at) : "";
                any = any || !text.empty();
                cells += " " + text + " |";
            }
            // A line with nothing but blank cells is dropped, for instance a ratio whose
            // xsynth-dssi case was filtered out.
            if (any) std::printf("| %s |%s\n", line.c_str(), cells.c_str());
        }
    }
    // Returns 0 when there is no figure, which callers treat as missing. It sorts a copy, so the
    // stored values keep their order; 1, 2, 3, 10 give 2.5.
    double median(const char* counter, const std::string& name) const {
        const auto values = _values.find(counter);
        if (values == _values.end()) return 0;
        const auto found = values->second.find(name);
        if (found == values->second.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double factor(const std::string& name) const { return median("realtime_factor", name); }
    double helpers(const SideBySideCase& c) const { return median("helper_cpu", c.name()); }
    // xsynth-dssi's case beside ours: the same note, held, or retriggered as ours is.
    static SideBySideCase xsynth(const SideBySideCase& c, bool alike) {
        // The piece is built from the note alone, as xsynth-dssi plays no patches of ours:
        // "hihat/A4/retriggered" maps to "A4/retriggered" when alike, else to "A4".
        const bool retriggered = alike && c.retriggered;
        return {"xsynth-dssi", c.note + (retriggered ? "/retriggered" : ""), c.note, retriggered, c.block, c.rate};
    }
    // Empty when either side is missing, which also avoids dividing by zero. Small ratios get a
    // third decimal: 0.05 prints as 0.050, 1.5 as 1.50.
    static std::string ratio(double ours, double theirs) {
        if (ours <= 0 || theirs <= 0) return "";
        char text[32];
        std::snprintf(text, sizeof text, ours / theirs < 0.1 ? "%.3f" : "%.2f", ours / theirs);
        return text;
    }
    static std::string number(double x) {
        char text[32];
        std::snprintf(text, sizeof text, x < 10 ? "%.1f" : "%.0f", x);
        return text;
    }

    // Counter name, then case key, then one value per repetition.
    std::map<std::string, std::map<std::string, std::vector<double>>> _values;
    // Kept apart from _values until Finalize, so that a median is not counted as one more
    // repetition.
    std::map<std::string, std::map<std::string, double>> _medians;
    std::map<std::string, std::string> _failed;
};

// A format other than the console's was asked for: leave the output as it is.
bool otherFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
            return true;
    return false;
}

// Colour as Google Benchmark's own console chooses it: on a terminal unless told otherwise.
benchmark::ConsoleReporter::OutputOptions consoleOptions(int argc, char** argv) {
    bool colour = isatty(STDOUT_FILENO);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            // A later flag overrides an earlier one, "auto" keeps the choice made so far, and a
            // value not listed here turns colour off.
            const std::string value = argv[i] + 18;
            if (value != "auto") colour = value == "true" || value == "yes" || value == "1";
        }
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace

int main(int argc, char** argv) {
    // Both scans must come before Initialize, which removes the flags it recognises from argv.
    const bool plain = otherFormat(argc, argv);
    const auto options = consoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bool failed = false;
    if (plain) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        // A reporter passed in replaces the one the library would set up from its flags, so the
        // colour choice has to be handed over in options.
        SideBySideTable table(options);
        benchmark::RunSpecifiedBenchmarks(&table);
        failed = table.failed();
    }
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
