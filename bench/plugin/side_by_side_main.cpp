// The benchmarks' main: Google Benchmark's own, and after a console run with
// side-by-side cases, a table of each of our cases' median realtime factor and
// its ratios to the peers' medians of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "side_by_side.h"

namespace {

// Must match the prefix the cases are registered with: what remains after it is the key used in
// the maps and in sideBySideCases().
const std::string PREFIX = "SideBySide/";

// Prints the usual console output while collecting realtime factors, then adds the comparison
// tables at the end. They have to wait for Finalize, because a case's ratios need peers that may
// run before or after it.
class SideBySideTable : public benchmark::ConsoleReporter {
public:
    explicit SideBySideTable(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The function name leaves out suffixes such as "/real_time", so the key equals the
            // registered case name.
            const std::string& name = run.run_name.function_name;
            if (name.rfind(PREFIX, 0) != 0) continue;
            const std::string key = name.substr(PREFIX.size());
            if (run.error_occurred) {
                // A failed run gives no factor, so its case is named in the closing list of
                // failures instead of counting as zero speed.
                _failed[key] = run.error_message;
                continue;
            }
            const auto factor = run.counters.find("realtime_factor");
            if (factor == run.counters.end()) continue;
            // Without the single runs (aggregates only), their median stands for them.
            if (run.run_type == Run::RT_Iteration) _factors[key].push_back(factor->second);
            else if (run.aggregate_name == "median") _medians[key] = factor->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Adds a one-element list only where no single runs were collected, so a reported median
        // never mixes with the runs it was computed from.
        for (const auto& [name, median] : _medians) _factors.try_emplace(name, 1, median);
        if (_factors.empty() && _failed.empty()) return;
        std::printf("\nMedian realtime factors and ratios of ours to each peer, same note:\n\n");
        std::printf("| case | realtime factor | ÷ xsynth-dssi | ÷ whysynth | ÷ hexter | ÷ Game_Music_Emu AY |\n");
        std::printf("|---|---|---|---|---|---|\n");
        // Rows follow registration order, not the alphabetical order of the maps. Cases without a
        // factor, whether filtered out or failed, get no row.
        for (const std::string& name : sideBySideCases()) {
            if (name.rfind("tobrelund/", 0) != 0 || !_factors.count(name)) continue;
            const std::string ours = name.substr(10);
            const double factor = median(name);
            std::printf("| %s | %.0f | %s | %s | %s | %s |\n", ours.c_str(), factor, ratio(factor, peer("xsynth-dssi", ours)).c_str(),
                        ratio(factor, peer("whysynth", ours)).c_str(), ratio(factor, peer("hexter", ours)).c_str(),
                        ratio(factor, gme(ours)).c_str());
        }
        // Everything that is neither ours nor LV2 is listed with its factor alone, which takes in
        // a baseline build when one is registered.
        for (const std::string& name : sideBySideCases())
            if (name.rfind("tobrelund/", 0) != 0 && name.rfind("lv2/", 0) != 0 && _factors.count(name)) std::printf("| (peer) %s | %.0f | | | | |\n", name.c_str(), median(name));
        std::printf("\nThe LV2 front end against the DSSI one, same case:\n\n");
        std::printf("| case | LV2 realtime factor | LV2 ÷ DSSI |\n|---|---|---|\n");
        // Cases pair up by the name after the prefix: "lv2/default/A4" is divided by
        // "tobrelund/default/A4", and the ratio stays blank if that one did not run.
        for (const std::string& name : sideBySideCases())
            if (name.rfind("lv2/", 0) == 0 && _factors.count(name))
                std::printf("| %s | %.0f | %s |\n", name.substr(4).c_str(), median(name),
                            ratio(median(name), median("tobrelund/" + name.substr(4))).c_str());
        for (const auto& [name, message] : _failed) std::printf("FAILED %s: %s\n", name.c_str(), message.c_str());
    }

private:
    // Returns 0 when the case has no factors, which ratio() turns into an empty cell. Sorting is
    // done on a copy, so the runs keep their order; 1, 2, 3, 4 gives 2.5.
    double median(const std::string& name) const {
        const auto found = _factors.find(name);
        if (found == _factors.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    // The note our case holds: its last part when it names one, else A4.
    static std::string note(const std::string& ours) {
        // "pluck/A6" gives "A6", while "tone-period-1" has no slash and gives "A4", the note those
        // cases are played at.
        const auto slash = ours.rfind('/');
        return slash == std::string::npos ? "A4" : ours.substr(slash + 1);
    }
    double peer(const std::string& peer, const std::string& ours) const { return median(peer + "/" + note(ours)); }
    // The same case where Game_Music_Emu's AY has one: the extremes, and a plain square for our plain tones.
    double gme(const std::string& ours) const {
        // The extremes carry the same name on both sides, so "noise-period-1" finds
        // "gme-ay/noise-period-1". "typical-rate-1000/A4" matches neither test and gets 0, hence a
        // blank cell.
        if (ours.find("period-1") != std::string::npos) return median("gme-ay/" + ours);
        if (ours.rfind("default/", 0) == 0 || ours.rfind("typical/", 0) == 0) return median("gme-ay/square/" + note(ours));
        return 0;
    }
    static std::string ratio(double ours, double theirs) {
        if (ours <= 0 || theirs <= 0) return "";
        char text[32];
        // Small ratios get a third decimal to keep them readable: 0.046 would otherwise print as
        // 0.05.
        std::snprintf(text, sizeof text, ours / theirs < 0.1 ? "%.3f" : "%.2f", ours / theirs);
        return text;
    }

    std::map<std::string, std::vector<double>> _factors;
    std::map<std::string, double> _medians;
    std::map<std::string, std::string> _failed;
};

// A format other than the console's was asked for: leave the output as it is.
bool otherFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0) return true;
    return false;
}

// Colour as Google Benchmark's own console chooses it: on a terminal unless told otherwise.
benchmark::ConsoleReporter::OutputOptions consoleOptions(int argc, char** argv) {
    bool colour = isatty(STDOUT_FILENO);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            const std::string value = argv[i] + 18;
            // "auto" leaves the terminal check's answer standing; any other value not listed here
            // turns colour off.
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
    if (plain) {
        // Without a reporter argument the library picks the one for the requested format; passing
        // the table would override that choice.
        benchmark::RunSpecifiedBenchmarks();
    } else {
        SideBySideTable table(options);
        benchmark::RunSpecifiedBenchmarks(&table);
    }
    benchmark::Shutdown();
    return 0;
}
