/*
 * Turns a decoded term tree into bounded text. print_term() sets up a Sink over the caller's
 * buffer, deals with a secret set that covers everything, and then print() walks the tree
 * recursively, choosing the syntax by kind. Secret nodes are diverted to masked() before their
 * contents are read. All output goes through the Sink, whose full flag, once set, makes later
 * writes do nothing and lets the loops and recursion stop early.
 */
#include "term/printer.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quorz::term {
namespace {

// A bounded writer: with a non-zero size, len_ stays below size_ and buf_[len_] is NUL after every
// write, so the buffer is a valid C string at any moment. A size of zero is accepted and nothing
// is stored.
class Sink {
  public:
    Sink(char *buf, std::size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }

    bool full() const { return full_; }
    std::size_t length() const { return len_; }

    void put(char c) {
        if (full_) return;
        if (len_ + 1 >= size_) {
            truncate();
            return;
        }
        buf_[len_++] = c;
        buf_[len_] = '\0';
    }
    void put(const char *s) {
        while (*s && !full_) put(*s++);
    }
    // Formats through a 64-byte scratch buffer, so anything beyond 63 characters is cut without
    // setting full_. Use it for numbers and short fixed text, not for bytes taken from a term.
    void putf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[64];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(tmp, sizeof tmp, fmt, args);
        va_end(args);
        put(tmp);
    }

  private:
    // Steps back far enough to fit the dots. With size_ 8 and seven characters stored, an eighth
    // brings len_ back to 4, and three dots and the NUL fill the rest. Below size 4 only as many
    // dots are written as fit: two for size 3, none for size 1.
    void truncate() {
        full_ = true;
        if (size_ == 0) return;
        std::size_t keep = size_ >= 4 ? size_ - 4 : 0;
        if (len_ > keep) len_ = keep;
        for (std::size_t k = 0; k < 3 && len_ + 1 < size_; ++k) buf_[len_++] = '.';
        buf_[len_] = '\0';
    }

    char *buf_;
    std::size_t size_;
    std::size_t len_ = 0;
    bool full_ = false;
};

// Whether an atom can be written without quotes: ok can, while Ok, a-b and the empty atom go to
// quoted(). The casts to unsigned char matter because the cctype functions are undefined for
// negative values.
bool plain_atom(const Term &t) {
    if (t.size == 0) return false;
    auto first = static_cast<unsigned char>(t.bytes[0]);
    if (!std::islower(first)) return false;
    for (uint32_t k = 0; k < t.size; ++k) {
        auto c = static_cast<unsigned char>(t.bytes[k]);
        if (!std::isalnum(c) && c != '_' && c != '@') return false;
    }
    return true;
}

void quoted(Sink &out, const char *bytes, uint32_t n, char quote) {
    out.put(quote);
    for (uint32_t k = 0; k < n && !out.full(); ++k) {
        auto c = static_cast<unsigned char>(bytes[k]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out.put('\\');
            out.put(static_cast<char>(c));
        } else if (c >= 32 && c < 127) {
            out.put(static_cast<char>(c));
        } else {
            // Three octal digits at all times, so a digit that follows in the text cannot be read
            // as part of the escape: byte 10 before '7' gives \0127.
            out.putf("\\%03o", c);
        }
    }
    out.put(quote);
}

// True for zero bytes too, so the caller tests the size itself to have an empty binary print as
// <<>>.
bool printable(const char *bytes, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        auto c = static_cast<unsigned char>(bytes[k]);
        if (c < 32 || c >= 127) return false;
    }
    return true;
}

void print(Sink &out, const Term &t, const Secrets *secrets);

void masked(Sink &out, const Term &t) {
    uint32_t bytes = 0;
    if (t.kind == Kind::Binary || t.kind == Kind::BitBinary) {
        bytes = t.size;
    } else if (t.kind == Kind::List && (t.flags & kFromString)) {
        // A string's nodes stand for one byte each, so the element count is also its byte count.
        bytes = t.size;
    } else {
        out.put("'...'");
        return;
    }
    out.putf("<<...%u bytes>>", bytes);
}

void print(Sink &out, const Term &t, const Secrets *secrets) {
    if (out.full()) return;
    // Tested before the kind, so a covered container hides everything beneath it. covers()
    // compares addresses: nodes must be passed on by reference from the tree, since a copied Term
    // would no longer match.
    if (secrets && secrets->covers(t)) {
        masked(out, t);
        return;
    }
    switch (t.kind) {
        case Kind::Int:
            // Reading such a value through i would show it as negative: 2^64 - 1 would come out as
            // -1.
            if (t.flags & kUnsigned64) {
                out.putf("%" PRIu64, t.u);
            } else {
                out.putf("%" PRId64, t.i);
            }
            return;
        case Kind::BigInt:
            out.putf("#Bignum<%s%u bytes>", (t.flags & kNegative) ? "-" : "", t.size);
            return;
        case Kind::Float:
            // Seventeen significant digits are enough to tell any two doubles apart, at the price
            // of output such as 0.10000000000000001 for 0.1.
            out.putf("%.17g", t.d);
            return;
        case Kind::Atom:
            if (plain_atom(t)) {
                for (uint32_t k = 0; k < t.size && !out.full(); ++k) out.put(t.bytes[k]);
            } else {
                quoted(out, t.bytes, t.size, '\'');
            }
            return;
        case Kind::Binary:
        case Kind::BitBinary:
            out.put("<<");
            if (t.kind == Kind::Binary && t.size > 0 && printable(t.bytes, t.size)) {
                quoted(out, t.bytes, t.size, '"');
            } else {
                for (uint32_t k = 0; k < t.size && !out.full(); ++k) {
                    if (k) out.put(',');
                    out.putf("%u", static_cast<unsigned char>(t.bytes[k]));
                }
                // Marks a last byte that is only partly used: bytes 1 and 160 with 3 bits used
                // print as <<1,160:3>>.
                if (t.kind == Kind::BitBinary && t.flags != 8 && t.size > 0)
                    out.putf(":%u", t.flags);
            }
            out.put(">>");
            return;
        case Kind::Tuple:
            out.put('{');
            for (uint32_t k = 0; k < t.size && !out.full(); ++k) {
                if (k) out.put(',');
                print(out, t.items[k], secrets);
            }
            out.put('}');
            return;
        case Kind::Nil:
            out.put("[]");
            return;
        case Kind::List: {
            if (t.flags & kFromString) {
                bool text = true;
                for (uint32_t k = 0; k < t.size && text; ++k) {
                    // The decoder makes a string's elements from single bytes, all of them Int
                    // nodes, so i can be read without looking at the kind. One byte outside 32 to
                    // 126 sends the whole list to the bracketed form below.
                    int64_t c = t.items[k].i;
                    text = c >= 32 && c < 127;
                }
                if (text) {
                    out.put('"');
                    for (uint32_t k = 0; k < t.size && !out.full(); ++k) {
                        char c = static_cast<char>(t.items[k].i);
                        if (c == '"' || c == '\\') out.put('\\');
                        out.put(c);
                    }
                    out.put('"');
                    return;
                }
            }
            out.put('[');
            for (uint32_t k = 0; k < t.size && !out.full(); ++k) {
                if (k) out.put(',');
                print(out, t.items[k], secrets);
            }
            // The tail is a node of its own: an improper list prints as [1|2], and a list that
            // arrived in two cells as [1|[2]].
            if (!t.tail().is_nil()) {
                out.put('|');
                print(out, t.tail(), secrets);
            }
            out.put(']');
            return;
        }
        case Kind::Map:
            out.put("#{");
            for (uint32_t k = 0; k < t.size && !out.full(); ++k) {
                if (k) out.put(',');
                // size counts pairs, so pair k has its key at 2k and its value at 2k + 1.
                print(out, t.items[2 * k], secrets);
                out.put(" => ");
                print(out, t.items[2 * k + 1], secrets);
            }
            out.put('}');
            return;
        case Kind::Opaque: {
            // The decoder keeps the tag as the first byte of an opaque term, so it is there to
            // read, and the printed size includes it.
            auto tag = static_cast<unsigned char>(t.bytes[0]);
            const char *name = (tag == 88 || tag == 103)                 ? "#Pid"
                               : (tag == 89 || tag == 102 || tag == 120) ? "#Port"
                               : (tag == 112 || tag == 113)              ? "#Fun"
                                                                         : "#Ref";
            out.putf("%s<%u bytes>", name, t.size);
            return;
        }
    }
}

}  // namespace

std::size_t print_term(const Term &t, char *buf, std::size_t size, const Secrets *secrets) {
    Sink out(buf, size);
    // covers() looks only at the nodes the set holds, so a set that has overflowed must be handled
    // here, before the walk.
    if (secrets && secrets->everything()) {
        out.put("'...'");
    } else {
        // An empty set is passed as null, which spares the walk a lookup at every node.
        print(out, t, secrets && !secrets->empty() ? secrets : nullptr);
    }
    return out.length();
}

}  // namespace quorz::term
