// Loading a full-capacity AAA file (1024 users, 32 groups, 1024 command rules,
// 1024 data rules) with aaa_load, beside the floor: opening the same file and
// reading it line by line with nothing parsed or stored. The run ends with the
// ratio of each load to the floor (medians of the CPU time per load over the
// repetitions, which are interleaved so that all see the same machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "aaa_store.h"

namespace {

using namespace quorz::aaa;

// A temporary folder holding the full-capacity file for the whole run.
class FullFile {
  public:
    FullFile() {
        std::string templ = (std::filesystem::temp_directory_path() / "aaa_bench.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        dir_ = templ;
        path_ = dir_ + "/aaa.conf";
        Tables &t = aaa_tables();
        t.clear();
        for (std::size_t i = 0; i < kMaxUsers; ++i) {
            std::string n = std::to_string(i);
            *t.users.add() = {"user" + n, static_cast<int>(1000 + i),
                              100,        "/home/user" + n,
                              "/bin/sh",  "User_" + n};
        }
        for (std::size_t i = 0; i < kMaxGroups; ++i) {
            std::string n = std::to_string(i);
            *t.groups.add() = {"group" + n, static_cast<int>(i), "user" + n + " user0 user1"};
        }
        for (std::size_t i = 0; i < kMaxCmdRules; ++i) {
            std::string n = std::to_string(i);
            *t.cmdrules.add() = {static_cast<uint32_t>(i),
                                 "cli",
                                 "show.interfaces." + n,
                                 "group" + std::to_string(i % kMaxGroups),
                                 "rx",
                                 static_cast<int>(i % 3)};
        }
        for (std::size_t i = 0; i < kMaxDataRules; ++i) {
            std::string n = std::to_string(i);
            *t.datarules.add() = {static_cast<uint32_t>(i),
                                  "*",
                                  "/interfaces/interface" + n,
                                  "*",
                                  "group" + std::to_string(i % kMaxGroups),
                                  "crudx",
                                  static_cast<int>(i % 3)};
        }
        if (aaa_save(path_.c_str()) != 1) {
            std::fprintf(stderr, "cannot write %s: %s\n", path_.c_str(), aaa_error_text());
            std::abort();
        }
        t.clear();
    }
    ~FullFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const char *path() const { return path_.c_str(); }

  private:
    std::string dir_;
    std::string path_;
};

const FullFile &full_file() {
    static FullFile f;
    return f;
}

void BM_AaaLoadFull(benchmark::State &state) {
    const char *path = full_file().path();
    for (auto _ : state) {
        if (aaa_load(path) != 1) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(aaa_tables().datarules.size());
    }
    state.SetItemsProcessed(state.iterations() *
                            (kMaxUsers + kMaxGroups + kMaxCmdRules + kMaxDataRules));
}
BENCHMARK(BM_AaaLoadFull);

// The same load into tables that never held a record, as at start-up: every
// text is allocated anew. (The tables are emptied outside the timing.)
void BM_AaaLoadFullIntoEmptyTables(benchmark::State &state) {
    const char *path = full_file().path();
    for (auto _ : state) {
        state.PauseTiming();
        aaa_tables() = Tables{};
        state.ResumeTiming();
        if (aaa_load(path) != 1) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(aaa_tables().datarules.size());
    }
    state.SetItemsProcessed(state.iterations() *
                            (kMaxUsers + kMaxGroups + kMaxCmdRules + kMaxDataRules));
}
BENCHMARK(BM_AaaLoadFullIntoEmptyTables);

void BM_ReadLinesFloor(benchmark::State &state) {
    const char *path = full_file().path();
    for (auto _ : state) {
        std::FILE *in = std::fopen(path, "r");
        char buf[8192];
        std::size_t lines = 0;
        while (std::fgets(buf, sizeof buf, in) != nullptr) ++lines;
        std::fclose(in);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() *
                            (kMaxUsers + kMaxGroups + kMaxCmdRules + kMaxDataRules));
}
BENCHMARK(BM_ReadLinesFloor);

// Prints the usual table, then the ratio of the load to its floor.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                median_[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double floor = median_["BM_ReadLinesFloor"];
        if (floor <= 0) return;
        std::printf("reading the file's lines: %.0f ns\n", floor);
        for (auto [name, what] :
             {std::pair{"BM_AaaLoadFull", "AAA load"},
              std::pair{"BM_AaaLoadFullIntoEmptyTables", "AAA load into empty tables"}}) {
            if (double load = median_[name]; load > 0) {
                std::printf("%s: %.0f ns, ratio %.2f (target <= 2)\n", what, load, load / floor);
            }
        }
    }

  private:
    std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char **argv) {
    // Defaults that the command line may override.
    std::vector<char *> args = {argv[0]};
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    args.push_back(reps.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults
                                                 : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
