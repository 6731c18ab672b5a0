// Loading a full-capacity AAA file (1024 users, 32 groups, 1024 command rules,
// 1024 data rules) with aaa_load, beside the floor: opening the same file and
// reading it line by line with nothing parsed or stored. Report the ratio of
// BM_AaaLoadFull to BM_ReadLinesFloor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
