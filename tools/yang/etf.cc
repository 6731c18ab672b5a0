/*
 * Writes a term tree as bytes by walking it depth first: a tuple or non-empty list puts out its
 * tag and element count, then its elements encode themselves into the same string. Integers share
 * one routine that picks one of three forms by range, and multi-byte lengths go out high byte
 * first. Nothing here adds the version byte, which to_binary puts in front once for the whole
 * tree.
 */
#include "etf.h"

namespace yangc {

namespace {

void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Picks the form by range: 255 becomes 97 255, 256 becomes 98 0 0 1 0, and -1 becomes 98 255 255
// 255 255. A magnitude of 2^31 still fits the 98 form when negative but needs the big form when
// positive.
void put_int(std::string &out, bool negative, uint64_t mag) {
    if (!negative && mag <= 255) {
        out.push_back(static_cast<char>(97));  // SMALL_INTEGER_EXT
        out.push_back(static_cast<char>(mag));
        return;
    }
    if ((!negative && mag <= INT32_MAX) || (negative && mag <= uint64_t{1} << 31)) {
        out.push_back(static_cast<char>(98));  // INTEGER_EXT
        put32(out, negative ? static_cast<uint32_t>(~mag + 1) : static_cast<uint32_t>(mag));
        return;
    }
    // SMALL_BIG_EXT: byte count, sign, little-endian magnitude.
    std::string digits;
    // Stops after the highest non-zero byte: 2^31 gives 0 0 0 128, so the byte count is 4. A
    // 64-bit magnitude gives at most 8.
    while (mag) {
        digits.push_back(static_cast<char>(mag & 0xff));
        mag >>= 8;
    }
    out.push_back(static_cast<char>(110));
    out.push_back(static_cast<char>(digits.size()));
    out.push_back(static_cast<char>(negative ? 1 : 0));
    out += digits;
}

}  // namespace

void Term::encode(std::string &out) const {
    switch (kind_) {
        case Kind::Int:
            put_int(out, negative_, magnitude_);
            break;
        case Kind::Atom:
            if (text_.size() < 256) {
                out.push_back(static_cast<char>(119));  // SMALL_ATOM_UTF8_EXT
                out.push_back(static_cast<char>(text_.size()));
            } else {
                out.push_back(static_cast<char>(118));  // ATOM_UTF8_EXT
                out.push_back(static_cast<char>(text_.size() >> 8));
                out.push_back(static_cast<char>(text_.size() & 0xff));
            }
            out += text_;
            break;
        case Kind::Binary:
            out.push_back(static_cast<char>(109));
            put32(out, static_cast<uint32_t>(text_.size()));
            out += text_;
            break;
        case Kind::Tuple:
            if (elems_.size() < 256) {
                out.push_back(static_cast<char>(104));
                out.push_back(static_cast<char>(elems_.size()));
            } else {
                out.push_back(static_cast<char>(105));
                put32(out, static_cast<uint32_t>(elems_.size()));
            }
            for (const Term &e : elems_) e.encode(out);
            break;
        case Kind::List:
            if (elems_.empty()) {
                out.push_back(static_cast<char>(106));  // NIL_EXT
                break;
            }
            out.push_back(static_cast<char>(108));
            put32(out, static_cast<uint32_t>(elems_.size()));
            for (const Term &e : elems_) e.encode(out);
            // A proper list closes with the empty list; a cell puts its tail there instead, and
            // the tail is not part of the element count.
            if (tail_.empty()) {
                out.push_back(static_cast<char>(106));
            } else {
                tail_.front().encode(out);
            }
            break;
    }
}

}  // namespace yangc
