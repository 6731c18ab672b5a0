// A bounded, single-pass parser of the external term format. Every read is
// checked against the end of the frame before it happens, counts are checked
// against the bytes left before nodes are allocated, and nesting is limited.
#include "term/tree.h"

#include <cmath>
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

}  // namespace

class Parser {
  public:
    Parser(Tree &tree, char *begin, char *end) : tree_(tree), p_(begin), end_(end) {}

    // Decodes the one term the bytes hold. The tree is walked without
    // recursion: containers open a run of slots that the following terms
    // fill in order, and a finished run resumes its parent's. The commonest
    // terms are read here with the position in a local (stores into nodes
    // could otherwise be taken to change it); the rest by scalar(). Every
    // read is preceded by the check of the bytes it needs.
    DecodeStatus run(Term &root) {
        // The runs of the open containers, outermost first: where the parent
        // resumes, and where its run ends.
        struct Open {
            Term *next;
            Term *last;
        };
        Open open[kMaxDepth];
        Open *top = open;  // above the innermost open run
        Term *slot = &root;
        Term *last = &root + 1;
        char *p = p_;
        char *const end = end_;
        auto has = [&](std::size_t n) { return static_cast<std::size_t>(end - p) >= n; };
        // The tree's free nodes, kept here while run() takes from them and
        // handed back before anything else may (scalar(), the return).
        Tree::Room room = tree_.room_;
        struct HandBack {
            Tree::Room &from, &to;
            ~HandBack() { to = from; }
        } hand_back{room, tree_.room_};
        for (;;) {
            while (slot == last) {
                if (top == open) return p == end ? DecodeStatus::Ok : DecodeStatus::Malformed;
                --top;
                slot = top->next;
                last = top->last;
            }
            if (p == end) return DecodeStatus::Malformed;
            Term &t = *slot++;
            uint8_t tag = static_cast<uint8_t>(*p++);
            uint32_t n;         // elements of a container
            std::size_t slots;  // the slots they fill
            switch (tag) {
                case kSmallInteger:
                    // Small integers tend to follow each other (the leading
                    // elements of every request): the ones that fill the
                    // next slots of the same run are read here, each with
                    // the same check of its two bytes.
                    if (p == end) return DecodeStatus::Malformed;
                    set_int(t, static_cast<uint8_t>(*p++));
                    while (slot != last && has(2) && static_cast<uint8_t>(*p) == kSmallInteger) {
                        set_int(*slot++, static_cast<uint8_t>(p[1]));
                        p += 2;
                    }
                    continue;
                case kInteger:
                    if (!has(4)) return DecodeStatus::Malformed;
                    set_int(t, static_cast<int32_t>(be32(p)));
                    p += 4;
                    continue;
                case kNil:
                    set(t, Kind::Nil, 0, 0);
                    t.items = nullptr;
                    continue;
                case kBinary:
                    if (!has(4) || (n = be32(p), !has(4 + static_cast<std::size_t>(n))))
                        return DecodeStatus::Malformed;
                    set(t, Kind::Binary, 0, n);
                    t.bytes = p + 4;
                    p += 4 + static_cast<std::size_t>(n);
                    continue;
                case kSmallAtom:
                case kSmallAtomUtf8: {
                    if (!has(1)) return DecodeStatus::Malformed;
                    n = static_cast<uint8_t>(*p);
                    if (!has(1 + static_cast<std::size_t>(n))) return DecodeStatus::Malformed;
                    char *text = p + 1;
                    p = text + n;
                    if (!atom(t, text, n, tag == kSmallAtomUtf8)) return DecodeStatus::Malformed;
                    continue;
                }
                case kSmallTuple:
                    if (!has(1)) return DecodeStatus::Malformed;
                    n = static_cast<uint8_t>(*p++);
                    slots = n;
                    set(t, Kind::Tuple, 0, n);
                    break;
                case kLargeTuple:
                    if (!has(4)) return DecodeStatus::Malformed;
                    n = be32(p);
                    p += 4;
                    slots = n;
                    set(t, Kind::Tuple, 0, n);
                    break;
                case kList:
                    if (!has(4)) return DecodeStatus::Malformed;
                    n = be32(p);
                    p += 4;
                    if (n == 0) {
                        // A cell of no elements is just its tail, which
                        // fills the same slot.
                        --slot;
                        continue;
                    }
                    slots = static_cast<std::size_t>(n) + 1;  // and the tail
                    set(t, Kind::List, 0, n);
                    break;
                case kMap:
                    if (!has(4)) return DecodeStatus::Malformed;
                    n = be32(p);
                    p += 4;
                    slots = static_cast<std::size_t>(n) * 2;
                    set(t, Kind::Map, 0, n);
                    break;
                default: {
                    p_ = p;
                    tree_.room_ = room;
                    DecodeStatus st = scalar(t, tag);
                    room = tree_.room_;
                    p = p_;
                    if (st != DecodeStatus::Ok) return st;
                    continue;
                }
            }
            // Every element takes at least one byte.
            if (!has(slots)) return DecodeStatus::Malformed;
            if (slots == 0) {
                t.items = nullptr;
                continue;
            }
            if (top == open + kMaxDepth) return DecodeStatus::TooDeep;
            Term *items = room.take(slots);
            if (!items) {
                tree_.room_ = room;
                items = tree_.allocate_block_nodes(slots);
                room = tree_.room_;
                if (!items) return DecodeStatus::NoMemory;
            }
            t.items = items;
            *top++ = {slot, last};
            slot = items;
            last = items + slots;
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

    static void set(Term &t, Kind kind, uint8_t flags, uint32_t size) {
        t.kind = kind;
        t.flags = flags;
        t.size = size;
    }
    static void set_int(Term &t, int64_t v) {
        set(t, Kind::Int, 0, 0);
        t.i = v;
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
                set(t, Kind::Float, 0, 0);
                std::memcpy(&t.d, &bits, sizeof bits);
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
                set(t, Kind::Float, 0, 0);
                t.d = d;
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
                set(t, Kind::BitBinary, bits, n);
                t.bytes = p_;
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
                set(t, Kind::Int, mag > static_cast<uint64_t>(INT64_MAX) ? kUnsigned64 : 0, 0);
                t.u = mag;
                return DecodeStatus::Ok;
            }
            if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
                p_ += n;
                set(t, Kind::Int, 0, 0);
                t.u = ~mag + 1;  // two's complement of the magnitude
                return DecodeStatus::Ok;
            }
        }
        set(t, Kind::BigInt, sign ? kNegative : 0, n);
        t.bytes = p_;
        p_ += n;
        return DecodeStatus::Ok;
    }

    // Atoms are kept as latin-1: the n bytes at text, checked to be in the
    // frame already. UTF-8 atoms are rewritten in place (the latin-1 form is
    // never longer); an atom outside latin-1 is refused.
    static bool atom(Term &t, char *text, uint32_t n, bool utf8) {
        uint32_t out = n;
        if (utf8) {
            out = 0;
            for (uint32_t k = 0; k < n;) {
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
        }
        set(t, Kind::Atom, 0, out);
        t.bytes = text;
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
            set(t, Kind::Nil, 0, 0);
            t.items = nullptr;
            return DecodeStatus::Ok;
        }
        Term *items = tree_.allocate_nodes(static_cast<std::size_t>(n) + 1);
        if (!items) return DecodeStatus::NoMemory;
        for (uint32_t k = 0; k < n; ++k) set_int(items[k], u8());
        set(items[n], Kind::Nil, 0, 0);
        items[n].items = nullptr;
        set(t, Kind::List, kFromString, n);
        t.items = items;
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
        set(t, Kind::Opaque, 0, static_cast<uint32_t>(p_ - start));
        t.bytes = start;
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

Term *Tree::allocate_block_nodes(std::size_t n) {
    std::size_t capacity = n > next_block_ ? n : next_block_;
    if (!blocks_) {
        // A frame of len bytes holds at most len nodes; most hold far fewer.
        std::size_t guess = len_ / 3;
        if (guess > (std::size_t{1} << 16)) guess = std::size_t{1} << 16;
        if (guess > capacity) capacity = guess;
    }
    if (next_block_ < (std::size_t{1} << 20)) next_block_ *= 2;
    void *raw = mem::allocate(sizeof(Block) + capacity * sizeof(Term));
    if (!raw) return nullptr;
    auto *block = new (raw) Block{blocks_};
    blocks_ = block;
    room_ = {block->nodes() + n, block->nodes() + capacity};
    return block->nodes();
}

DecodeStatus Tree::adopt(char *bytes, std::size_t len, bool versioned, std::size_t offset) {
    clear();
    bytes_ = bytes;
    len_ = len;
    if (offset > len) return DecodeStatus::Malformed;
    char *begin = bytes + offset;
    char *end = bytes + len;
    if (versioned) {
        if (len < 1 || static_cast<uint8_t>(*begin) != kVersion) return DecodeStatus::Malformed;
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
