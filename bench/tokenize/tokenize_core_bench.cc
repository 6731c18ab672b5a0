// Throughput of the tokenizer core alone on a generated CLI configuration,
// beside a floor that only splits the same bytes on blanks and newlines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/tokenizer.h"

namespace {

using namespace quorz::tokenize;

// About `size` bytes of router-like CLI configuration.
std::string make_config(size_t size) {
    std::string out;
    char line[512];
    for (int n = 0; out.size() < size; ++n) {
        std::snprintf(line, sizeof line,
                      "interface GigabitEthernet0/%d/%d\n description \"link %d to core-%d\"\n"
                      " ip address 10.%d.%d.1 255.255.255.0\n mtu 9000 ; no shutdown\n"
                      " service-policy input (qos-in %d) | include rate\n!\n",
                      n / 48, n % 48, n, n % 7, n % 256, n / 256 % 256, n % 16);
        out += line;
    }
    return out;
}

const std::string &config() {
    static const std::string c = make_config(10 << 20);
    return c;
}

// Counts what it receives, so that nothing is optimised away.
class CountingSink final : public TokenSink {
  public:
    void text(std::string_view bytes, int64_t, TokenKind) override { n += bytes.size() + 1; }
    void separator(Separator) override { ++n; }
    void end_line() override { ++n; }
    size_t n = 0;
};

void BM_Tokenize(benchmark::State &st) {
    const std::string &in = config();
    for (auto _ : st) {
        TokenizerState s;
        s.options = static_cast<uint64_t>(st.range(0));
        CountingSink sink;
        tokenize(s, in, sink);
        finish(s, sink);
        benchmark::DoNotOptimize(sink.n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}
BENCHMARK(BM_Tokenize)->Arg(kOptTovak)->Arg(kOptTovak | kOptAllowParenQuotes | kOptLax);

// The floor: cut at every blank and newline.
void BM_SplitFloor(benchmark::State &st) {
    const std::string &in = config();
    for (auto _ : st) {
        size_t pieces = 0, start = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == ' ' || in[i] == '\n') {
                pieces += i - start + 1;
                start = i + 1;
            }
        }
        benchmark::DoNotOptimize(pieces);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}
BENCHMARK(BM_SplitFloor);

}  // namespace

BENCHMARK_MAIN();
