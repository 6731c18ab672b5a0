// Fuzzes the tokenizer core with arbitrary bytes, option words and starting
// states. Beside running clean under the sanitizers, tokenizing the input in
// one piece, in two pieces split at a chosen offset, and byte by byte must
// give the same tokens and lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tokenizer.h"

namespace {

using namespace quorz::tokenize;

// Writes every token and line end into one string for comparison.
class RecordingSink final : public TokenSink {
  public:
    void text(std::string_view bytes, int64_t blanks, TokenKind kind) override {
        out += 'T';
        out += std::to_string(blanks);
        out += ',';
        out += std::to_string(static_cast<int>(kind));
        out += ',';
        out += std::to_string(bytes.size());
        out += ':';
        out.append(bytes);
    }
    void separator(Separator sep) override { out += sep == Separator::kSemicolon ? ';' : '|'; }
    void end_line() override { out += '\n'; }

    std::string out;
};

constexpr int64_t kInterestingInts[] = {
    0, 1, 2, 3, -1, 7, 8, 255, 1000, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, 1 << 20,
};
constexpr std::string_view kPendings[] = {"", ";", "|", "ab", "/"};

int64_t pick_int(uint8_t b) {
    return kInterestingInts[b % (sizeof kInterestingInts / sizeof kInterestingInts[0])];
}

// Reads the starting state from the header of the fuzz input.
TokenizerState starting_state(const uint8_t *h) {
    TokenizerState s;
    s.options = h[0] | ((h[1] & 0x01) << 8);
    if (h[1] & 0x80) {  // an arbitrary state as a caller could pass it in
        s.bits = h[2] | (static_cast<uint64_t>(h[3]) << 8);
        if (h[1] & 0x40) s.bits |= uint64_t{1} << 63;
        s.oct_value = pick_int(h[4]);
        s.oct_digits = pick_int(h[5]);
        s.paren_depth = pick_int(h[6]);
        s.blanks = pick_int(h[7]);
        s.pending = kPendings[h[8] % (sizeof kPendings / sizeof kPendings[0])];
        s.line_has_tokens = h[9] & 1;
    }
    return s;
}

void check_same(const std::string &a, const std::string &b) {
    if (a != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHeader = 12;
    if (size < kHeader) return 0;
    const TokenizerState start = starting_state(data);
    const std::string_view input(reinterpret_cast<const char *>(data + kHeader), size - kHeader);
    const size_t split = (data[10] | (data[11] << 8)) % (input.size() + 1);

    RecordingSink whole;
    TokenizerState s1 = start;
    tokenize(s1, input, whole);
    finish(s1, whole);

    RecordingSink halves;
    TokenizerState s2 = start;
    tokenize(s2, input.substr(0, split), halves);
    tokenize(s2, input.substr(split), halves);
    finish(s2, halves);
    check_same(whole.out, halves.out);

    RecordingSink bytes;
    TokenizerState s3 = start;
    for (size_t i = 0; i < input.size(); ++i) tokenize(s3, input.substr(i, 1), bytes);
    finish(s3, bytes);
    check_same(whole.out, bytes.out);
    return 0;
}
