// Writing terms of the external format in one pass into a growing buffer.
// Each primitive goes through ei after room for its largest encoding has been
// made, so ei never writes past the buffer.
#pragma once

#include <endian.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "term/term.h"

namespace quorz::term {

// The encoding of an ASCII atom of fewer than 128 characters known when
// compiling, made then (SMALL_ATOM_UTF8_EXT, as Encoder::atom writes it):
//     static constexpr auto kOk = atom_literal("ok");  ...  enc.literal(kOk);
template <std::size_t N>
consteval std::array<char, N + 1> atom_literal(const char (&name)[N]) {
    static_assert(N - 1 < 128, "a short atom");
    std::array<char, N + 1> out{};
    out[0] = static_cast<char>(119);
    out[1] = static_cast<char>(N - 1);
    for (std::size_t k = 0; k + 1 < N; ++k) {
        if (static_cast<unsigned char>(name[k]) >= 0x80) throw "an ASCII atom";
        out[2 + k] = name[k];
    }
    return out;
}

class Encoder {
  public:
    // reserve_header leaves that many bytes free at the start (for a frame's
    // length prefix and operation word, say).
    explicit Encoder(std::size_t reserve_header = 0) {
        if (reserve_header <= kInline) {
            len_ = reserve_header;
        } else {
            clear(reserve_header);
        }
    }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder() {
        if (buf_ != inline_) release_buffer();
    }

    // False once any write failed (no memory, or an atom too long); the
    // content is then unusable.
    bool ok() const { return ok_; }
    // Why the last failure happened: true when it was an allocation.
    bool out_of_memory() const { return oom_; }

    void version() { put1(131); }
    void tuple_header(uint32_t arity) {
        if (arity < 256) {
            if (char *at = room(2))
                len_ = Cursor::small_tuple_header(at, static_cast<uint8_t>(arity)) - buf_;
        } else {
            large_tuple_header(arity);
        }
    }
    // A proper list of n elements: n > 0 writes the header and the caller
    // writes the elements then nil(); n == 0 writes [] and nothing more.
    void list_header(uint32_t n) {
        if (n == 0) {
            nil();
        } else {
            put_u32(108, n);  // LIST_EXT
        }
    }
    // An improper cell [Head | Tail]: the caller writes head then tail.
    void cons_header() { list_header(1); }
    void nil() { put1(106); }  // NIL_EXT
    [[gnu::always_inline]] void int64(int64_t v) {
        if (char *at = room(kMaxInt)) len_ = Cursor::int64(at, v) - buf_;
    }
    [[gnu::always_inline]] void uint64(uint64_t v) {
        if (char *at = room(kMaxInt)) len_ = Cursor::uint64(at, v) - buf_;
    }
    void dbl(double v);
    // Latin-1 text; atoms longer than 255 characters cannot be made. Short
    // ASCII names (the atoms of every request) are written here, byte for
    // byte as ei writes them: SMALL_ATOM_UTF8_EXT below 128 characters.
    void atom(std::string_view latin1) {
        if (latin1.size() < 128) {
            if (ascii(latin1)) {
                if (char *at = room(2 + latin1.size())) {
                    at[0] = static_cast<char>(119);  // SMALL_ATOM_UTF8_EXT
                    at[1] = static_cast<char>(latin1.size());
                    if (!latin1.empty()) std::memcpy(at + 2, latin1.data(), latin1.size());
                    len_ += 2 + latin1.size();
                }
                return;
            }
        }
        other_atom(latin1);
    }
    // An atom made by atom_literal().
    template <std::size_t M>
    void literal(const std::array<char, M> &encoded) {
        if (char *at = room(M)) len_ = Cursor::literal(at, encoded) - buf_;
    }
    void binary(std::span<const uint8_t> bytes);
    void binary(std::string_view bytes) {
        binary({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
    }
    // Re-encodes a decoded term.
    void term(const Term &t);
    // Appends bytes that already are an encoded term.
    void raw(std::span<const char> encoded);

    // A position to roll back to when a conversion fails half-way.
    std::size_t mark() const { return len_; }
    void rewind(std::size_t mark) { len_ = mark; }

    // The bytes written, including the reserved header.
    char *data() { return buf_; }
    const char *data() const { return buf_; }
    std::size_t size() const { return len_; }
    std::span<const uint8_t> bytes() const {
        return {reinterpret_cast<const uint8_t *>(buf_), len_};
    }
    // Hands the buffer (allocated with quorz::mem::allocate) to the caller.
    char *release(std::size_t &len);
    void clear(std::size_t reserve_header = 0);

    // The most bytes an integer takes (SMALL_BIG_EXT of eight digits).
    static constexpr std::size_t kMaxInt = 11;

    // Writes forms one after the other from a position that has room for
    // them, each byte for byte as the encoder's call of the same name. A
    // cursor held in a local variable stays in a register: the bytes it
    // stores cannot change it, so nothing is read again between forms.
    class Cursor {
      public:
        explicit Cursor(char *at) : at_(at) {}
        char *at() const { return at_; }

        // 2 bytes of room below 256 elements, 5 from there on.
        void tuple_header(uint32_t arity) {
            at_ = arity < 256 ? small_tuple_header(at_, static_cast<uint8_t>(arity))
                              : u32(at_, 105, arity);  // LARGE_TUPLE_EXT
        }
        // A proper list of n > 0 elements: the elements and nil() follow.
        void list_header(uint32_t n) { at_ = list_header(at_, n); }
        // An improper cell [Head | Tail]: head and tail follow.
        void cons_header() { at_ = list_header(at_, 1); }
        void nil() { at_ = nil(at_); }
        void int32(int32_t v) { at_ = int32(at_, v); }
        void int64(int64_t v) { at_ = int64(at_, v); }
        void uint64(uint64_t v) { at_ = uint64(at_, v); }
        template <std::size_t M>
        void literal(const std::array<char, M> &encoded) {
            at_ = literal(at_, encoded);
        }
        // BINARY_EXT of size bytes (at most UINT32_MAX), 5 + size of room.
        void binary(const void *bytes, std::size_t size) {
            at_ = u32(at_, 109, static_cast<uint32_t>(size));
            copy(at_, bytes, size);
            at_ += size;
        }

        // The forms themselves: each writes at at and returns its end.
        static char *small_tuple_header(char *at, uint8_t arity) {
            at[0] = static_cast<char>(104);  // SMALL_TUPLE_EXT
            at[1] = static_cast<char>(arity);
            return at + 2;
        }
        static char *list_header(char *at, uint32_t n) { return u32(at, 108, n); }
        static char *nil(char *at) {
            at[0] = static_cast<char>(106);  // NIL_EXT
            return at + 1;
        }
        static char *int32(char *at, int32_t v) {
            if (v >= 0 && v < 256) {
                at[0] = static_cast<char>(97);  // SMALL_INTEGER_EXT
                at[1] = static_cast<char>(v);
                return at + 2;
            }
            return u32(at, 98, static_cast<uint32_t>(v));  // INTEGER_EXT
        }
        // The smallest form that holds v, as ei writes it; kMaxInt bytes of
        // room.
        static char *int64(char *at, int64_t v) {
            if (v >= INT32_MIN && v <= INT32_MAX) return int32(at, static_cast<int32_t>(v));
            // The magnitude of INT64_MIN only fits unsigned.
            return v < 0 ? big(at, 0 - static_cast<uint64_t>(v), true)
                         : big(at, static_cast<uint64_t>(v), false);
        }
        static char *uint64(char *at, uint64_t v) {
            if (v <= INT32_MAX) return int32(at, static_cast<int32_t>(v));
            return big(at, v, false);
        }
        // SMALL_BIG_EXT: digit count, sign, then the magnitude's bytes from
        // the least significant, as few as it takes. All eight are stored
        // (kMaxInt bytes of room); the end counts only those in use.
        static char *big(char *at, uint64_t magnitude, bool negative) {
            auto n = magnitude == 0 ? 0 : (71 - __builtin_clzll(magnitude)) / 8;
            at[0] = static_cast<char>(110);
            at[1] = static_cast<char>(n);
            at[2] = negative ? 1 : 0;
            uint64_t digits = htole64(magnitude);
            std::memcpy(at + 3, &digits, 8);
            return at + 3 + n;
        }
        template <std::size_t M>
        static char *literal(char *at, const std::array<char, M> &encoded) {
            std::memcpy(at, encoded.data(), M);
            return at + M;
        }
        // Copies n bytes to at; up to 16 (the names and keys most texts
        // are) in two overlapping words each way, without a call.
        static void copy(char *at, const void *bytes, std::size_t n) {
            const auto *from = static_cast<const char *>(bytes);
            if (n >= 8 && n <= 16) {
                uint64_t head, tail;
                std::memcpy(&head, from, 8);
                std::memcpy(&tail, from + n - 8, 8);
                std::memcpy(at, &head, 8);
                std::memcpy(at + n - 8, &tail, 8);
            } else if (n >= 4 && n < 8) {
                uint32_t head, tail;
                std::memcpy(&head, from, 4);
                std::memcpy(&tail, from + n - 4, 4);
                std::memcpy(at, &head, 4);
                std::memcpy(at + n - 4, &tail, 4);
            } else if (n > 16) {
                std::memcpy(at, from, n);
            } else {
                for (std::size_t k = 0; k < n; ++k) at[k] = from[k];
            }
        }
        // A tag and a 4-byte big-endian word.
        static char *u32(char *at, uint8_t tag, uint32_t v) {
            at[0] = static_cast<char>(tag);
            uint32_t word = htobe32(v);
            std::memcpy(at + 1, &word, 4);
            return at + 5;
        }

      protected:
        char *at_;
    };

    // A cursor behind one check of room:
    //     if (Encoder::Run run{enc, 7}) { run.tuple_header(2); run.int32(v); }
    // most is the most bytes the forms can take; the run ends (and the
    // encoder takes its bytes) when it goes out of scope. Without room
    // (the encoder then has failed) nothing is written.
    class Run : public Cursor {
      public:
        Run(Encoder &e, std::size_t most) : Cursor(e.room(most)), e_(e) {}
        ~Run() {
            if (at_) e_.len_ = static_cast<std::size_t>(at_ - e_.buf_);
        }
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;
        explicit operator bool() const { return at_ != nullptr; }

      private:
        Encoder &e_;
    };

    // A cursor that keeps the end of its room, for a run of forms whose
    // total is not known beforehand (the values of a list, say): each
    // reserve() is a comparison of two pointers, and the encoder is asked
    // for more only when the room left is short. A local writer stays in
    // registers, like a cursor. While it writes, the encoder's own length
    // lags behind: pause() hands the bytes to the encoder, which may then
    // be written to directly; the next reserve() continues after whatever
    // it holds. The writer pauses when it goes out of scope.
    //     Encoder::Writer w(enc);
    //     for (...) { if (!w.reserve(most)) return false; w.int32(v); }
    class Writer : public Cursor {
      public:
        explicit Writer(Encoder &e) : Cursor(nullptr), e_(e) {}
        ~Writer() { pause(); }
        Writer(const Writer &) = delete;
        Writer &operator=(const Writer &) = delete;

        // Room for most more bytes; false when the encoder has failed.
        [[gnu::always_inline]] bool reserve(std::size_t most) {
            if (static_cast<std::size_t>(end_ - at_) >= most) return true;
            at_ = e_.resume(at_, most);
            end_ = at_ ? e_.buf_ + e_.cap_ : nullptr;
            return at_ != nullptr;
        }
        // The encoder, holding every byte written so far.
        Encoder &pause() {
            if (at_) e_.len_ = static_cast<std::size_t>(at_ - e_.buf_);
            at_ = end_ = nullptr;
            return e_;
        }

      private:
        char *end_ = nullptr;
        Encoder &e_;
    };

  private:
    // Takes the bytes a writer wrote up to at (when not null), then makes
    // room for n more; returns the write position or nullptr.
    char *resume(char *at, std::size_t n) {
        if (at) len_ = static_cast<std::size_t>(at - buf_);
        return room(n);
    }
    // Whether no byte of text has its high bit set; eight at a time.
    static bool ascii(std::string_view text) {
        uint64_t high = 0;
        std::size_t k = 0;
        for (; k + 8 <= text.size(); k += 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + k, 8);
            high |= word;
        }
        for (; k < text.size(); ++k) high |= static_cast<unsigned char>(text[k]);
        return (high & 0x8080808080808080u) == 0;
    }
    // Makes room for n more bytes; returns the write position or nullptr.
    char *room(std::size_t n) {
        if (ok_ && cap_ - len_ >= n) return buf_ + len_;
        return grow(n);
    }
    char *grow(std::size_t n);
    void release_buffer();
    void put1(uint8_t a) {
        if (char *at = room(1)) {
            at[0] = static_cast<char>(a);
            len_ += 1;
        }
    }
    void put_u32(uint8_t tag, uint32_t v) {
        if (char *at = room(5)) len_ = Cursor::u32(at, tag, v) - buf_;
    }
    void large_tuple_header(uint32_t arity);
    void other_atom(std::string_view latin1);
    void failed(bool oom) {
        ok_ = false;
        oom_ = oom_ || oom;
    }

    // Room inside the encoder: requests and replies of a few dozen values
    // (a get_values of 20 leaves, say) are written without an allocation.
    static constexpr std::size_t kInline = 1024;
    char inline_[kInline];
    char *buf_ = inline_;
    std::size_t cap_ = kInline;
    std::size_t len_ = 0;
    bool ok_ = true;
    bool oom_ = false;
};

}  // namespace quorz::term
