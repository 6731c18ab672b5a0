// A bounded, single-pass parser of the external term format. Every read is
// checked against the end of the frame before it happens, counts are checked
// against the bytes left before nodes are allocated, and nesting is limited.
#include "term/tree.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/alloc.h"

namespace quorz::term {
namespace {

enum Tag : uint8_t {
    kVersion = 131,
    kNewFloat = 70,
    kBitBinary = 77,
    kNewPid = 88,
    kNewPort = 89,
    kNewerReference = 90,
    kSmallInteger = 97,
    kInteger = 98,
    kFloat = 99,
    kAtom = 100,
    kReference = 101,
    kPort = 102,
    kPid = 103,
    kSmallTuple = 104,
    kLargeTuple = 105,
    kNil = 106,
    kString = 107,
    kList = 108,
    kBinary = 109,
    kSmallBig = 110,
    kLargeBig = 111,
    kNewFun = 112,
    kExport = 113,
    kNewReference = 114,
    kSmallAtom = 115,
    kMap = 116,
    kAtomUtf8 = 118,
    kSmallAtomUtf8 = 119,
    kV4Port = 120,
};

// What run() needs to know of a tag before reading the term it starts: the
// shape of that term, and how many bytes its head takes (the tag and the
// fixed-size fields after it: what is read before anything of variable
// size). Terms of the shape Other count their tag alone; scalar() checks the
// rest of them itself.
enum class Shape : uint8_t {
    Other,
    SmallInteger,
    Integer,
    Nil,
    Binary,
    ShortAtom,
    SmallTuple,
    LargeTuple,
    List,
    Map,
};
struct TagInfo {
    Shape shape;
    uint8_t head_bytes;
};
constexpr auto kTags = [] {
    std::array<TagInfo, 256> tags{};
    tags.fill({Shape::Other, 1});
    tags[kSmallInteger] = {Shape::SmallInteger, 2};
    tags[kInteger] = {Shape::Integer, 5};
    tags[kNil] = {Shape::Nil, 1};
    tags[kBinary] = {Shape::Binary, 5};
    tags[kSmallAtom] = {Shape::ShortAtom, 2};
    tags[kSmallAtomUtf8] = {Shape::ShortAtom, 2};
    tags[kSmallTuple] = {Shape::SmallTuple, 2};
    tags[kLargeTuple] = {Shape::LargeTuple, 5};
    tags[kList] = {Shape::List, 5};
    tags[kMap] = {Shape::Map, 5};
    return tags;
}();
// The longest head in the table: a position with at least this many bytes
// left needs no check of the head it starts.
constexpr std::size_t kLongestHead = 5;

// A node's kind, flags and size as the one word they fill at the front of a
// Term (the two bytes between flags and size are written as zero).
struct Head {
    Kind kind;
    uint8_t flags;
    uint16_t unused;
    uint32_t size;
};
static_assert(sizeof(Term) == 16 && offsetof(Term, flags) == 1 && offsetof(Term, size) == 4 &&
              offsetof(Term, i) == 8);
static_assert(sizeof(Head) == 8 && offsetof(Head, flags) == offsetof(Term, flags) &&
              offsetof(Head, size) == offsetof(Term, size));

constexpr uint64_t head(Kind kind, uint8_t flags = 0, uint32_t size = 0) {
    return std::bit_cast<uint64_t>(Head{kind, flags, 0, size});
}

// Writes a whole node with two word stores: its head and its value (an
// integer's bits, a double's bits or a pointer).
inline void put(Term &t, uint64_t head_word, uint64_t value) {
    struct Words {
        uint64_t head, value;
    };
    t = std::bit_cast<Term>(Words{head_word, value});
}
inline uint64_t word(const void *at) {
    return reinterpret_cast<uintptr_t>(at);
}

}  // namespace

class Parser {
  public:
    Parser(Tree &tree, char *begin, char *end) : tree_(tree), p_(begin), end_(end) {}

    // Decodes the one term the bytes hold. The tree is walked without
    // recursion: containers open a run of slots that the following terms
    // fill in order, and a finished run resumes its parent's. The commonest
    // terms are read here with the position in a local; the rest by
    // scalar().
    //
    // Every read is preceded by the check of the bytes it needs. The head of
    // a term (its tag and the fixed-size fields after it, kTags) is checked
    // once, before its tag is read, and only near the end of the frame: while
    // kLongestHead bytes are left any head fits. What a head announces (a
    // binary's bytes, an atom's text, a container's elements, one byte at
    // least each) is checked before it is used. A container checks its
    // count, then the depth, then takes memory: a frame wrong in more than
    // one way gets the status of the first fault in that order.
    DecodeStatus run(Term &root) {
        // The runs being filled, outermost first (the root's, then one for
        // each open container): where the run ends, and the slot of the run
        // it interrupted, which resumes after it.
        struct Run {
            Term *last;
            Term *resume;
        };
        Run runs[kMaxDepth + 1];
        Run *inner = runs;  // the run being filled
        inner->last = &root + 1;
        Term *slot = &root;
        char *p = p_;
        char *const end = end_;
        auto has = [&](std::size_t n) { return static_cast<std::size_t>(end - p) >= n; };
        // Positions up to here have kLongestHead bytes left (in a frame
        // shorter than that, none is).
        const uintptr_t roomy_until = word(end) - kLongestHead;
        Tree::Room &room = tree_.room_;  // the free nodes containers take
        for (;;) {
            while (slot == inner->last) {
                if (inner == runs) return p == end ? DecodeStatus::Ok : DecodeStatus::Malformed;
                slot = inner->resume;
                --inner;
            }
            if (word(p) > roomy_until &&
                (p == end || !has(kTags[static_cast<uint8_t>(*p)].head_bytes)))
                return DecodeStatus::Malformed;
            Term &t = *slot;
            const uint8_t tag = static_cast<uint8_t>(*p);
            if (tag == kSmallInteger) [[likely]] {  // the commonest term, ahead of the switch
                put(t, head(Kind::Int), static_cast<uint8_t>(p[1]));
                p += 2;
                ++slot;
                continue;
            }
            ++slot;
            uint32_t n;         // elements of a container
            std::size_t slots;  // the slots they fill
            uint64_t container;
            switch (kTags[tag].shape) {
                case Shape::Integer:
                    put(t, head(Kind::Int),
                        static_cast<uint64_t>(int64_t{static_cast<int32_t>(be32(p + 1))}));
                    p += 5;
                    continue;
                case Shape::Nil:
                    put(t, head(Kind::Nil), 0);
                    p += 1;
                    continue;
                case Shape::Binary:
                    n = be32(p + 1);
                    p += 5;
                    if (!has(n)) return DecodeStatus::Malformed;
                    put(t, head(Kind::Binary, 0, n), word(p));
                    p += n;
                    continue;
                case Shape::ShortAtom: {
                    n = static_cast<uint8_t>(p[1]);
                    p += 2;
                    if (!has(n)) return DecodeStatus::Malformed;
                    char *text = p;
                    p += n;
                    if (!atom(t, text, n, tag == kSmallAtomUtf8)) return DecodeStatus::Malformed;
                    continue;
                }
                case Shape::SmallTuple:
                    n = static_cast<uint8_t>(p[1]);
                    p += 2;
                    slots = n;
                    container = head(Kind::Tuple, 0, n);
                    break;
                case Shape::LargeTuple:
                    n = be32(p + 1);
                    p += 5;
                    slots = n;
                    container = head(Kind::Tuple, 0, n);
                    break;
                case Shape::List:
                    n = be32(p + 1);
                    p += 5;
                    if (n == 0) {
                        // A cell of no elements is just its tail, which
                        // fills the same slot.
                        --slot;
                        continue;
                    }
                    slots = static_cast<std::size_t>(n) + 1;  // and the tail
                    container = head(Kind::List, 0, n);
                    break;
                case Shape::Map:
                    n = be32(p + 1);
                    p += 5;
                    slots = static_cast<std::size_t>(n) * 2;
                    container = head(Kind::Map, 0, n);
                    break;
                case Shape::Other: {
                    p_ = p + 1;
                    DecodeStatus st = scalar(t, tag);
                    p = p_;
                    if (st != DecodeStatus::Ok) return st;
                    continue;
                }
                case Shape::SmallInteger:  // read ahead of the switch
                default:                   // every other shape is a case above
                    __builtin_unreachable();
            }
            // Every element takes at least one byte. One test finds both a
            // count beyond the bytes left and an empty container.
            if (slots - 1 >= static_cast<std::size_t>(end - p)) {
                if (slots != 0) return DecodeStatus::Malformed;
                put(t, container, 0);
                continue;
            }
            if (inner == runs + kMaxDepth) return DecodeStatus::TooDeep;
            // The run ends where the free room would be left (slots is at
            // most the frame's length, so the sum cannot wrap).
            uintptr_t after = word(room.next) + slots * sizeof(Term);
            if (after > word(room.end)) {
                if (!tree_.add_block(slots)) return DecodeStatus::NoMemory;
                after = word(room.next) + slots * sizeof(Term);
            }
            Term *const items = room.next;
            Term *const items_end = reinterpret_cast<Term *>(after);
            room.next = items_end;
            put(t, container, word(items));
            *++inner = {items_end, slot};
            slot = items;
        }
    }

  private:
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool need(std::size_t n) const { return left() >= n; }

    uint8_t u8() { return static_cast<uint8_t>(*p_++); }
    uint16_t u16() {
        uint16_t v =
            static_cast<uint16_t>((static_cast<uint8_t>(p_[0]) << 8) | static_cast<uint8_t>(p_[1]));
        p_ += 2;
        return v;
    }
    static uint32_t be32(const char *at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(at[0])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(at[1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(at[2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(at[3]));
    }
    uint32_t u32() {
        uint32_t v = be32(p_);
        p_ += 4;
        return v;
    }

    // The terms run() leaves to it: those that hold no other terms, but for
    // small integers, integers, [], binaries and short atoms. The tag is
    // read already.
    DecodeStatus scalar(Term &t, uint8_t tag) {
        switch (tag) {
            case kSmallBig:
                if (!need(2)) return DecodeStatus::Malformed;
                return big(t, u8());
            case kLargeBig:
                if (!need(5)) return DecodeStatus::Malformed;
                return big(t, u32());
            case kNewFloat: {
                if (!need(8)) return DecodeStatus::Malformed;
                uint64_t bits = (static_cast<uint64_t>(u32()) << 32);
                bits |= u32();
                put(t, head(Kind::Float), bits);
                return DecodeStatus::Ok;
            }
            case kFloat: {
                if (!need(31)) return DecodeStatus::Malformed;
                char text[32];
                std::memcpy(text, p_, 31);
                text[31] = '\0';
                p_ += 31;
                char *stop = nullptr;
                double d = std::strtod(text, &stop);
                if (stop == text) return DecodeStatus::Malformed;
                put(t, head(Kind::Float), std::bit_cast<uint64_t>(d));
                return DecodeStatus::Ok;
            }
            case kAtom:
            case kAtomUtf8:
                if (!need(2)) return DecodeStatus::Malformed;
                return atom(t, u16(), tag == kAtomUtf8);
            case kBitBinary: {
                if (!need(5)) return DecodeStatus::Malformed;
                uint32_t n = u32();
                uint8_t bits = u8();
                if (!need(n) || bits > 8 || (n == 0) != (bits == 0)) return DecodeStatus::Malformed;
                put(t, head(Kind::BitBinary, bits, n), word(p_));
                p_ += n;
                return DecodeStatus::Ok;
            }
            case kString:
                if (!need(2)) return DecodeStatus::Malformed;
                return string(t, u16());
            default:
                --p_;
                return opaque(t);
        }
    }

    DecodeStatus big(Term &t, uint32_t n) {
        uint8_t sign = u8();
        if (!need(n) || sign > 1) return DecodeStatus::Malformed;
        const auto *digits = reinterpret_cast<const uint8_t *>(p_);
        uint32_t used = n;
        while (used > 0 && digits[used - 1] == 0) --used;
        if (used <= 8) {
            uint64_t mag = 0;
            for (uint32_t k = used; k-- > 0;) mag = (mag << 8) | digits[k];
            if (sign == 0) {
                p_ += n;
                put(t, head(Kind::Int, mag > static_cast<uint64_t>(INT64_MAX) ? kUnsigned64 : 0),
                    mag);
                return DecodeStatus::Ok;
            }
            if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
                p_ += n;
                put(t, head(Kind::Int), ~mag + 1);  // two's complement of the magnitude
                return DecodeStatus::Ok;
            }
        }
        put(t, head(Kind::BigInt, sign ? kNegative : 0, n), word(p_));
        p_ += n;
        return DecodeStatus::Ok;
    }

    // Atoms are kept as latin-1: the n bytes at text, checked to be in the
    // frame already. UTF-8 atoms are rewritten in place (the latin-1 form is
    // never longer); an atom outside latin-1 is refused.
    [[gnu::always_inline]] static bool atom(Term &t, char *text, uint32_t n, bool utf8) {
        // Leading ASCII reads the same in both encodings and stays where it
        // is; most atoms are nothing else.
        uint32_t out = n;
        if (utf8) {
            out = 0;
            while (out < n && static_cast<uint8_t>(text[out]) < 0x80) ++out;
            if (out < n && !utf8_to_latin1(text, n, out)) return false;
        }
        put(t, head(Kind::Atom, 0, out), word(text));
        return true;
    }

    // Rewrites the n bytes of UTF-8 at text as latin-1 from byte out on
    // (what comes before is ASCII), leaving the latin-1 length in out; false
    // when a character is outside latin-1.
    [[gnu::noinline]] static bool utf8_to_latin1(char *text, uint32_t n, uint32_t &out) {
        for (uint32_t k = out; k < n;) {
            auto c = static_cast<uint8_t>(text[k]);
            if (c < 0x80) {
                text[out++] = static_cast<char>(c);
                k += 1;
            } else if ((c & 0xFE) == 0xC2 && k + 1 < n &&
                       (static_cast<uint8_t>(text[k + 1]) & 0xC0) == 0x80) {
                text[out++] = static_cast<char>(((c & 0x03) << 6) |
                                                (static_cast<uint8_t>(text[k + 1]) & 0x3F));
                k += 2;
            } else {
                return false;
            }
        }
        return true;
    }

    DecodeStatus atom(Term &t, uint32_t n, bool utf8) {
        if (!need(n)) return DecodeStatus::Malformed;
        char *text = p_;
        p_ += n;
        return atom(t, text, n, utf8) ? DecodeStatus::Ok : DecodeStatus::Malformed;
    }

    DecodeStatus string(Term &t, uint32_t n) {
        if (!need(n)) return DecodeStatus::Malformed;
        if (n == 0) {
            put(t, head(Kind::Nil), 0);
            return DecodeStatus::Ok;
        }
        Term *items = tree_.allocate_nodes(static_cast<std::size_t>(n) + 1);
        if (!items) return DecodeStatus::NoMemory;
        for (uint32_t k = 0; k < n; ++k) put(items[k], head(Kind::Int), u8());
        put(items[n], head(Kind::Nil), 0);
        put(t, head(Kind::List, kFromString, n), word(items));
        return DecodeStatus::Ok;
    }

    // Skips an atom without rewriting it (it belongs to an opaque term).
    bool skip_atom() {
        if (!need(1)) return false;
        uint8_t tag = u8();
        std::size_t n;
        if (tag == kAtom || tag == kAtomUtf8) {
            if (!need(2)) return false;
            n = u16();
        } else if (tag == kSmallAtom || tag == kSmallAtomUtf8) {
            if (!need(1)) return false;
            n = u8();
        } else {
            return false;
        }
        if (!need(n)) return false;
        p_ += n;
        return true;
    }

    bool skip(std::size_t n) {
        if (!need(n)) return false;
        p_ += n;
        return true;
    }

    // An integer inside an opaque term (the arity of an export) that fits
    // in 64 bits.
    bool skip_int() {
        if (!need(1)) return false;
        uint8_t tag = u8();
        if (tag == kSmallInteger) return skip(1);
        if (tag == kInteger) return skip(4);
        if (tag != kSmallBig && tag != kLargeBig) return false;
        Term ignored;
        return scalar(ignored, tag) == DecodeStatus::Ok && ignored.kind == Kind::Int;
    }

    // Pids, ports, references and funs are kept as their raw encoding.
    DecodeStatus opaque(Term &t) {
        const char *start = p_;
        uint8_t tag = u8();
        bool ok = false;
        switch (tag) {
            case kPid:
                ok = skip_atom() && skip(9);
                break;
            case kNewPid:
                ok = skip_atom() && skip(12);
                break;
            case kPort:
                ok = skip_atom() && skip(5);
                break;
            case kNewPort:
                ok = skip_atom() && skip(8);
                break;
            case kV4Port:
                ok = skip_atom() && skip(12);
                break;
            case kReference:
                ok = skip_atom() && skip(5);
                break;
            case kNewReference:
            case kNewerReference: {
                if (!need(2)) break;
                std::size_t words = u16();
                if (words > 5) break;
                ok = skip_atom() && skip((tag == kNewReference ? 1 : 4) + 4 * words);
                break;
            }
            case kExport:
                ok = skip_atom() && skip_atom() && skip_int();
                break;
            case kNewFun: {
                if (!need(4)) break;
                uint32_t total = u32();
                ok = total >= 5 && skip(total - 5);
                break;
            }
            default:
                break;
        }
        if (!ok) return DecodeStatus::Malformed;
        put(t, head(Kind::Opaque, 0, static_cast<uint32_t>(p_ - start)), word(start));
        return DecodeStatus::Ok;
    }

    Tree &tree_;
    char *p_;
    char *end_;
};

void Tree::release_allocations() {
    while (blocks_) {
        Block *next = blocks_->next;
        mem::release(blocks_);
        blocks_ = next;
    }
    if (bytes_) discard(bytes_);
    bytes_ = nullptr;
}

void Tree::discard(char *bytes) {
    if (bytes != frame_) mem::release(bytes);
}

bool Tree::add_block(std::size_t n) {
    std::size_t capacity = n > next_block_ ? n : next_block_;
    if (!blocks_) {
        // A frame of len bytes holds at most len nodes; most hold far fewer.
        std::size_t guess = len_ / 3;
        if (guess > (std::size_t{1} << 16)) guess = std::size_t{1} << 16;
        if (guess > capacity) capacity = guess;
    }
    if (next_block_ < (std::size_t{1} << 20)) next_block_ *= 2;
    void *raw = mem::allocate(sizeof(Block) + capacity * sizeof(Term));
    if (!raw) return false;
    auto *block = new (raw) Block{blocks_};
    blocks_ = block;
    room_ = {block->nodes(), block->nodes() + capacity};
    return true;
}

DecodeStatus Tree::adopt(char *bytes, std::size_t len, bool versioned, std::size_t offset) {
    clear();
    bytes_ = bytes;
    len_ = len;
    if (offset > len) return DecodeStatus::Malformed;
    char *begin = bytes + offset;
    char *end = bytes + len;
    if (versioned) {
        // The version byte is the term's first, offset bytes in: a term
        // that would start at the end of the frame has none to read.
        if (begin == end || static_cast<uint8_t>(*begin) != kVersion)
            return DecodeStatus::Malformed;
        ++begin;
    }
    Parser parser(*this, begin, end);
    return parser.run(root_);
}

DecodeStatus Tree::decode_copy(std::span<const uint8_t> bytes, bool versioned) {
    clear();
    auto *copy = static_cast<char *>(mem::allocate(bytes.empty() ? 1 : bytes.size()));
    if (!copy) return DecodeStatus::NoMemory;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return adopt(copy, bytes.size(), versioned);
}

}  // namespace quorz::term
