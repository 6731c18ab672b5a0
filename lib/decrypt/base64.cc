#include "base64.h"

#include <array>
#include <cstdint>

namespace quorz::decrypt {
namespace {

constexpr std::int8_t kNotInAlphabet = -1;

// The six-bit value of each alphabet character, kNotInAlphabet otherwise.
constexpr std::array<std::int8_t, 256> kSextets = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(kNotInAlphabet);
    std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

// Appends bytes to a fixed span; remembers when one did not fit.
class ByteSink {
  public:
    explicit ByteSink(std::span<unsigned char> out) : out_(out) {}

    void put(std::uint32_t byte) {
        if (used_ < out_.size()) {
            out_[used_++] = static_cast<unsigned char>(byte & 0xff);
        } else {
            overflow_ = true;
        }
    }
    bool overflowed() const { return overflow_; }
    std::size_t used() const { return used_; }

  private:
    std::span<unsigned char> out_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

}  // namespace

std::optional<std::size_t> decode_base64(std::string_view text,
                                         std::span<unsigned char> out) noexcept {
    ByteSink sink(out);
    std::uint32_t bits = 0;  // the sextets of the current quantum
    int sextets = 0;         // how many of them have been read
    for (char c : text) {
        if (c == '=') {
            // Padding ends the data; it must complete a quantum that already
            // holds at least one whole byte.
            if (sextets == 2) {
                sink.put(bits >> 4);
            } else if (sextets == 3) {
                sink.put(bits >> 10);
                sink.put(bits >> 2);
            } else {
                return std::nullopt;
            }
            sextets = 0;
            break;
        }
        std::int8_t value = kSextets[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++sextets == 4) {
            sink.put(bits >> 16);
            sink.put(bits >> 8);
            sink.put(bits);
            bits = 0;
            sextets = 0;
        }
    }
    if (sextets != 0 || sink.overflowed()) return std::nullopt;
    return sink.used();
}

}  // namespace quorz::decrypt
