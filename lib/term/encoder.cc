/*
 * Holds the parts of the encoder that are not inline: buffer growth and hand-over, the less common
 * forms, and the re-encoding of decoded terms. A write first asks room() for its largest size,
 * then stores at the returned position and moves len_ past what it used. The buffer starts inside
 * the object and moves to the heap when it runs short. A failed write makes later ones do nothing
 * until clear(), so callers can write a whole sequence and check ok() once at the end.
 */
#include "term/encoder.h"

#include <ei.h>

#include <cstring>

#include "base/alloc.h"

namespace quorz::term {

// Only for a heap buffer: the caller must have checked that buf_ is not inline_. It leaves buf_
// dangling, which suits the destructor.
void Encoder::release_buffer() {
    mem::release(buf_);
}

// Keeps a heap buffer and its capacity for reuse. ok_ must be reset before room() is called, as
// room() refuses a failed encoder. The reserved bytes are left unset for the caller to fill.
void Encoder::clear(std::size_t reserve_header) {
    len_ = 0;
    ok_ = true;
    oom_ = false;
    if (reserve_header > 0 && room(reserve_header)) len_ = reserve_header;
}

char *Encoder::grow(std::size_t n) {
    if (!ok_) return nullptr;
    if (cap_ - len_ >= n) return buf_ + len_;
    // Doubles until n fits. With 1000 bytes in the inline buffer and n = 5000, 4096 leaves 3096,
    // too few, so 8192 is taken.
    std::size_t want = cap_ < 4096 ? 4096 : cap_ * 2;
    while (want - len_ < n) want *= 2;
    char *bigger;
    // The inline array is not a heap block and cannot be reallocated, so its content is copied
    // out.
    if (buf_ == inline_) {
        bigger = static_cast<char *>(mem::allocate(want));
        if (bigger) std::memcpy(bigger, inline_, len_);
    } else {
        bigger = static_cast<char *>(mem::reallocate(buf_, want));
    }
    if (!bigger) {
        failed(true);
        return nullptr;
    }
    // Set only after success, so a failed growth still leaves the encoder its old buffer. Growth
    // can move the content, which makes earlier pointers into it stale.
    buf_ = bigger;
    cap_ = want;
    return buf_ + len_;
}

// A heap buffer changes owner without a copy and the encoder returns to its inline one; inline
// content is copied to a new block, of at least one byte even when empty. If that allocation
// fails, the content stays in place. ok_ is not consulted, so check it first.
char *Encoder::release(std::size_t &len) {
    len = len_;
    char *out;
    if (buf_ == inline_) {
        out = static_cast<char *>(mem::allocate(len_ ? len_ : 1));
        if (!out) return nullptr;
        std::memcpy(out, inline_, len_);
    } else {
        out = buf_;
        buf_ = inline_;
        cap_ = kInline;
    }
    len_ = 0;
    return out;
}

// Usable only in members returning void, since it returns from them on failure. The call must use
// the local index and read buf_ itself, because room() may have moved the buffer. len_ advances
// only on success, so a partly written form is dropped.
#define QUORZ_EI_WRITE(max, call)               \
    do {                                        \
        if (!room(max)) return;                 \
        int index = static_cast<int>(len_);     \
        if ((call) < 0) {                       \
            failed(false);                      \
            return;                             \
        }                                       \
        len_ = static_cast<std::size_t>(index); \
    } while (0)

// The small forms are written inline (encoder.h); ei writes the rest.
void Encoder::large_tuple_header(uint32_t arity) {
    QUORZ_EI_WRITE(5, ei_encode_tuple_header(buf_, &index, static_cast<int>(arity)));
}

void Encoder::dbl(double v) {
    QUORZ_EI_WRITE(9, ei_encode_double(buf_, &index, v));
}

// Gets the names atom() does not write itself: 128 characters or more, or with a byte above 127.
// The room is a tag, two length bytes and the text at its widest: 200 accented characters need up
// to 403 bytes.
void Encoder::other_atom(std::string_view latin1) {
    if (latin1.size() > 255) {
        failed(false);
        return;
    }
    // Atoms go out as UTF-8, as ei writes them: atom() writes short ASCII
    // ones; ei converts the rest and takes the long form from 128
    // characters on (room for two bytes a character).
    QUORZ_EI_WRITE(3 + 2 * latin1.size(), ei_encode_atom_len_as(buf_, &index, latin1.data(),
                                                                static_cast<int>(latin1.size()),
                                                                ERLANG_LATIN1, ERLANG_UTF8));
}

void Encoder::binary(std::span<const uint8_t> bytes) {
    // The length field has 32 bits, so a larger size would be cut off.
    if (bytes.size() > UINT32_MAX) {
        failed(false);
        return;
    }
    char *at = room(5 + bytes.size());
    if (!at) return;
    Cursor c(at);
    c.binary(bytes.data(), bytes.size());
    len_ = static_cast<std::size_t>(c.at() - buf_);
}

void Encoder::raw(std::span<const char> encoded) {
    char *at = room(encoded.size());
    if (!at) return;
    // An empty span may have a null pointer, which memcpy must not be given. The source must not
    // lie in this encoder's buffer, as room() may have just moved it.
    if (!encoded.empty()) std::memcpy(at, encoded.data(), encoded.size());
    len_ += encoded.size();
}

// Recurses through nested terms, so stack use follows their depth.
void Encoder::term(const Term &t) {
    switch (t.kind) {
        case Kind::Int:
            if (t.flags & kUnsigned64) {
                uint64(t.u);
            } else {
                int64(t.i);
            }
            return;
        case Kind::BigInt: {
            char *at = room(6 + t.size);
            if (!at) return;
            // This form is used whatever the digit count. The size goes out most significant byte
            // first, 300 as 0, 1, 44 after a leading 0; the digits are copied in the order they
            // are stored.
            at[0] = 111;  // LARGE_BIG_EXT
            at[1] = static_cast<char>(t.size >> 24);
            at[2] = static_cast<char>(t.size >> 16);
            at[3] = static_cast<char>(t.size >> 8);
            at[4] = static_cast<char>(t.size);
            at[5] = (t.flags & kNegative) ? 1 : 0;
            std::memcpy(at + 6, t.bytes, t.size);
            len_ += 6 + t.size;
            return;
        }
        case Kind::Float:
            dbl(t.d);
            return;
        case Kind::Atom:
            atom(t.text());
            return;
        case Kind::Binary:
            binary(t.text());
            return;
        case Kind::BitBinary:
            // flags holds the bits used in the last byte: size 3 with flags 5 gives 2 * 8 + 5 = 21
            // bits. The test for 0 keeps size - 1 from wrapping.
            QUORZ_EI_WRITE(6 + t.size,
                           ei_encode_bitstring(
                               buf_, &index, t.bytes, 0,
                               t.size == 0 ? 0 : static_cast<size_t>(t.size - 1) * 8 + t.flags));
            return;
        case Kind::Tuple:
            tuple_header(t.size);
            for (const Term &e : t.elements()) term(e);
            return;
        case Kind::List:
            // Needs at least one element, as list_header(0) already writes a complete []. Writing
            // the tail as a term lets improper lists keep theirs.
            list_header(t.size);
            for (const Term &e : t.elements()) term(e);
            term(t.tail());
            return;
        case Kind::Nil:
            nil();
            return;
        case Kind::Map:
            QUORZ_EI_WRITE(5, ei_encode_map_header(buf_, &index, static_cast<int>(t.size)));
            // The header counts pairs but items counts terms, so 3 pairs take 6 passes.
            for (uint32_t k = 0; k < 2 * t.size; ++k) term(t.items[k]);
            return;
        case Kind::Opaque:
            raw({t.bytes, t.size});
            return;
    }
}

}  // namespace quorz::term
