// Terms made during one native call for short token texts, so that a text
// that comes again (a configuration repeats its keywords) is given the term
// made the first time. Terms are values: sharing one changes nothing about
// the result but the heap it takes, and the garbage collector keeps the
// sharing when it copies. Terms of a process-bound environment live only
// until the call returns, so a cache is made for one call and dropped with it.
#pragma once

#include <erl_nif.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorz::tokenize {

class TermCache {
  public:
    // Texts longer than this are not cached.
    static constexpr size_t kMaxText = 24;

    TermCache() {
        for (Slot &s : slots_) s.len = kEmpty;
    }

    // The term cached for (text, extra), or 0 when there is none. extra
    // tells apart terms made from the same text (a record's blanks and
    // kind, say).
    ERL_NIF_TERM find(std::string_view text, uint64_t extra) const {
        if (text.size() > kMaxText) return 0;
        const Slot &s = slots_[index(text, extra)];
        if (s.len != text.size() || s.extra != extra) return 0;
        if (!text.empty() && std::memcmp(s.bytes, text.data(), text.size()) != 0) return 0;
        return s.term;
    }

    // Remembers term for (text, extra), in place of whatever held its slot.
    void put(std::string_view text, uint64_t extra, ERL_NIF_TERM term) {
        if (text.size() > kMaxText) return;
        Slot &s = slots_[index(text, extra)];
        s.len = static_cast<uint8_t>(text.size());
        s.extra = extra;
        if (!text.empty()) std::memcpy(s.bytes, text.data(), text.size());
        s.term = term;
    }

  private:
    static constexpr size_t kSlots = 256;  // a power of two
    static constexpr uint8_t kEmpty = 0xFF;

    struct Slot {
        uint8_t len;  // kEmpty when unused
        char bytes[kMaxText];
        uint64_t extra;
        ERL_NIF_TERM term;
    };

    // FNV-1a over the text and extra.
    static size_t index(std::string_view text, uint64_t extra) {
        uint64_t h = 14695981039346656037ull ^ extra;
        for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        h ^= h >> 29;
        return static_cast<size_t>(h) & (kSlots - 1);
    }

    Slot slots_[kSlots];
};

}  // namespace quorz::tokenize
