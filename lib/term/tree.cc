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

// The walk hands over from term to term by tail calls that must not grow the
// stack. Clang guarantees them at every optimisation level. GCC makes them
// as sibling calls, only when optimising and not under its sanitizers: the
// build sees to both for this file (lib/CMakeLists.txt). They also need
// callers without locals whose address is taken.
// Tree.LongListsDecodeOnASmallStack checks the build at hand.
#if __has_cpp_attribute(clang::musttail)
#define QUORZ_TAIL_CALL [[clang::musttail]]
#else
#define QUORZ_TAIL_CALL
#endif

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

// What the walk needs to know of a tag before reading the term it starts: the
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

    // Decodes the one term in [begin, end) into root, taking nodes from the
    // tree's free room.
    static DecodeStatus run(Tree &tree, char *begin, Term &root, char *end);

  private:
    template <bool shallow>
    class Walk;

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

    // The terms the walk leaves to it: those that hold no other terms, but for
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
            out = ascii_prefix(text, n);
            if (out < n && !utf8_to_latin1(text, n, out)) return false;
        }
        put(t, head(Kind::Atom, 0, out), word(text));
        return true;
    }

    // How many of the n bytes at text are ASCII before the first that is not.
    static uint32_t ascii_prefix(const char *text, uint32_t n) {
        uint32_t k = 0;
        while (k < n && static_cast<uint8_t>(text[k]) < 0x80) ++k;
        return k;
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

// The walk over a term's tree, without recursion: a container opens a run of
// slots that the following terms fill in order, and a finished run resumes
// its parent's. Each shape has a reader that reads its term into the slot
// and passes on to the next term with a tail call: a term costs one jump,
// with the position, the slot, the run's end, the free room and the top of
// the interrupted runs in registers (the readers' arguments). The commonest
// terms are read here; the rest by Parser::scalar(). A shallow walk is of a
// term too short to nest deeper than kMaxDepth (Parser::run()): its
// containers skip the test of the depth, and it keeps no run that has no
// slot left.
//
// Every read is preceded by the check of the bytes it needs. The head of a
// term (its tag and the fixed-size fields after it, kTags) is checked once,
// before its tag is read, and only near the end of the frame: while
// kLongestHead bytes are left any head fits. What a head announces (a
// binary's bytes, an atom's text, a container's elements, one byte at least
// each) is checked before it is used. A container checks its count, then the
// depth, then takes memory: a frame wrong in more than one way gets the
// status of the first fault in that order.
template <bool shallow>
class Parser::Walk {
  public:
    [[gnu::noinline]] static DecodeStatus run(Tree &tree, char *begin, Term &root, char *end) {
        Walk w(tree, end);
        return read(w, begin, &root, &root + 1, tree.room_.next, w.interrupted_);
    }

  private:
    // A run interrupted by an open container: where it ends, and its slot
    // that resumes when the container's run is done.
    struct Run {
        Term *last;
        Term *resume;
    };

    // Reads the term at p into slot, the next slot of the run that ends at
    // last; free is the first node of the tree's free room, and top is above
    // the innermost interrupted run.
    using Reader = DecodeStatus (*)(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top);

    Walk(Tree &tree, char *end)
        : tree_(tree),
          end_(end),
          roomy_until_(word(end) - kLongestHead),
          room_end_(tree.room_.end) {}

    bool has(const char *p, std::size_t n) const { return static_cast<std::size_t>(end_ - p) >= n; }

    // Moves on past a filled slot: resumes the runs that are done, ending
    // the walk after the root's.
    [[gnu::always_inline]] static DecodeStatus next(Walk &w, char *p, Term *slot, Term *last,
                                                    Term *free, Run *top) {
        if (slot == last) [[unlikely]] {
            QUORZ_TAIL_CALL return resume(w, p, slot, last, free, top);
        }
        QUORZ_TAIL_CALL return read(w, p, slot, last, free, top);
    }
    static DecodeStatus resume(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        do {
            if (top == w.interrupted_) {
                w.tree_.room_.next = free;
                return p == w.end_ ? DecodeStatus::Ok : DecodeStatus::Malformed;
            }
            --top;
            slot = top->resume;
            last = top->last;
        } while (!shallow && slot == last);  // a shallow walk keeps no finished run
        QUORZ_TAIL_CALL return read(w, p, slot, last, free, top);
    }

    // Checks the head of the term at p when near the end of the frame, then
    // hands it to the reader of its shape.
    [[gnu::always_inline]] static DecodeStatus read(Walk &w, char *p, Term *slot, Term *last,
                                                    Term *free, Run *top) {
        if (word(p) > w.roomy_until_) [[unlikely]] {
            QUORZ_TAIL_CALL return read_near_end(w, p, slot, last, free, top);
        }
        QUORZ_TAIL_CALL return kReaders[static_cast<uint8_t>(*p)](w, p, slot, last, free, top);
    }
    // Apart, so that the readers keep their registers for the common case.
    [[gnu::noinline]] static DecodeStatus read_near_end(Walk &w, char *p, Term *slot, Term *last,
                                                        Term *free, Run *top) {
        if (p == w.end_ || !w.has(p, kTags[static_cast<uint8_t>(*p)].head_bytes))
            return DecodeStatus::Malformed;
        QUORZ_TAIL_CALL return kReaders[static_cast<uint8_t>(*p)](w, p, slot, last, free, top);
    }

    static DecodeStatus small_integer(Walk &w, char *p, Term *slot, Term *last, Term *free,
                                      Run *top) {
        put(*slot, head(Kind::Int), static_cast<uint8_t>(p[1]));
        QUORZ_TAIL_CALL return next(w, p + 2, slot + 1, last, free, top);
    }
    static DecodeStatus integer(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        put(*slot, head(Kind::Int),
            static_cast<uint64_t>(int64_t{static_cast<int32_t>(be32(p + 1))}));
        QUORZ_TAIL_CALL return next(w, p + 5, slot + 1, last, free, top);
    }
    static DecodeStatus nil(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        put(*slot, head(Kind::Nil), 0);
        QUORZ_TAIL_CALL return next(w, p + 1, slot + 1, last, free, top);
    }
    static DecodeStatus binary(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        const uint32_t n = be32(p + 1);
        p += 5;
        if (!w.has(p, n)) return DecodeStatus::Malformed;
        put(*slot, head(Kind::Binary, 0, n), word(p));
        QUORZ_TAIL_CALL return next(w, p + n, slot + 1, last, free, top);
    }
    static DecodeStatus short_atom(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        const uint32_t n = static_cast<uint8_t>(p[1]);
        char *text = p + 2;
        if (!w.has(text, n)) return DecodeStatus::Malformed;
        // A UTF-8 atom of ASCII alone reads the same in latin-1; any other is
        // rewritten out of line.
        if (static_cast<uint8_t>(p[0]) == kSmallAtomUtf8 && ascii_prefix(text, n) < n)
            [[unlikely]] {
            QUORZ_TAIL_CALL return short_atom_utf8(w, p, slot, last, free, top);
        }
        atom(*slot, text, n, false);
        QUORZ_TAIL_CALL return next(w, text + n, slot + 1, last, free, top);
    }
    [[gnu::noinline]] static DecodeStatus short_atom_utf8(Walk &w, char *p, Term *slot, Term *last,
                                                          Term *free, Run *top) {
        const uint32_t n = static_cast<uint8_t>(p[1]);
        char *text = p + 2;
        if (!atom(*slot, text, n, true)) return DecodeStatus::Malformed;
        QUORZ_TAIL_CALL return next(w, text + n, slot + 1, last, free, top);
    }
    static DecodeStatus other(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        w.tree_.room_.next = free;  // strings take nodes
        const Scanned done = scan_other(w.tree_, p, w.end_, *slot);
        if (done.status != DecodeStatus::Ok) return done.status;
        w.room_end_ = w.tree_.room_.end;
        QUORZ_TAIL_CALL return next(w, done.after, slot + 1, last, w.tree_.room_.next, top);
    }
    // Reads the term at p with Parser::scalar(): its status, and where the
    // next term starts. Apart, so that other() holds no local whose address
    // is taken, which would keep GCC from making its call a tail call.
    struct Scanned {
        DecodeStatus status;
        char *after;
    };
    [[gnu::noinline]] static Scanned scan_other(Tree &tree, char *p, char *end, Term &slot) {
        Parser parser(tree, p + 1, end);
        const DecodeStatus st = parser.scalar(slot, static_cast<uint8_t>(*p));
        return {st, parser.p_};
    }

    // The bytes of a container's head: its tag and its count.
    template <Shape shape>
    static constexpr std::size_t kContainerHead = shape == Shape::SmallTuple ? 2 : 5;

    // Containers: tuples (small and large), list cells and maps. A container
    // with elements interrupts the run and opens its own in new nodes from
    // the free room; an empty one is done. Checks the count, then the depth,
    // then the room: a container short of room hands over to grow().
    template <Shape shape>
    static DecodeStatus container(Walk &w, char *p, Term *slot, Term *last, Term *free, Run *top) {
        const uint32_t n = shape == Shape::SmallTuple ? static_cast<uint8_t>(p[1]) : be32(p + 1);
        char *const items = p + kContainerHead<shape>;
        std::size_t slots;
        uint64_t container_head;
        if constexpr (shape == Shape::List) {
            // A cell of no elements is just its tail, which fills the same slot.
            if (n == 0) {
                QUORZ_TAIL_CALL return read(w, items, slot, last, free, top);
            }
            slots = std::size_t{n} + 1;  // and the tail
            container_head = head(Kind::List, 0, n);
        } else if constexpr (shape == Shape::Map) {
            slots = std::size_t{n} * 2;
            container_head = head(Kind::Map, 0, n);
        } else {
            slots = n;
            container_head = head(Kind::Tuple, 0, n);
        }
        if (slots == 0) {
            put(*slot, container_head, 0);
            QUORZ_TAIL_CALL return next(w, items, slot + 1, last, free, top);
        }
        // Every element takes one byte at least.
        if (!w.has(items, slots)) return DecodeStatus::Malformed;
        if constexpr (!shallow) {
            if (top == w.interrupted_ + kMaxDepth) return DecodeStatus::TooDeep;
        }
        // The slots are fewer than the frame's bytes: the sum cannot overflow.
        if (word(free) + slots * sizeof(Term) > word(w.room_end_)) {
            w.wanted_ = slots;
            QUORZ_TAIL_CALL return grow<shape>(w, items, slot, last, free, top);
        }
        put(*slot, container_head, word(free));
        // A container in the last slot of its run leaves nothing of that run
        // to resume. A shallow walk, which counts no depth, does not keep
        // such a run: the container's own run resumes the one below it.
        if (!shallow || slot + 1 != last) *top++ = {last, slot + 1};
        QUORZ_TAIL_CALL return read(w, items, free, free + slots, free + slots, top);
    }

    // Starts a new block of free room for the container whose elements
    // start at items and that did not fit, and reads the container again.
    template <Shape shape>
    [[gnu::noinline]] static DecodeStatus grow(Walk &w, char *items, Term *slot, Term *last,
                                               Term *free, Run *top) {
        w.tree_.room_.next = free;
        if (!w.tree_.add_block(w.wanted_)) return DecodeStatus::NoMemory;
        w.room_end_ = w.tree_.room_.end;
        QUORZ_TAIL_CALL return container<shape>(w, items - kContainerHead<shape>, slot, last,
                                                w.tree_.room_.next, top);
    }

    // The reader of each shape, and of each tag.
    static constexpr Reader reader_of(Shape shape) {
        switch (shape) {
            case Shape::SmallInteger:
                return small_integer;
            case Shape::Integer:
                return integer;
            case Shape::Nil:
                return nil;
            case Shape::Binary:
                return binary;
            case Shape::ShortAtom:
                return short_atom;
            case Shape::SmallTuple:
                return container<Shape::SmallTuple>;
            case Shape::LargeTuple:
                return container<Shape::LargeTuple>;
            case Shape::List:
                return container<Shape::List>;
            case Shape::Map:
                return container<Shape::Map>;
            case Shape::Other:
                break;
        }
        return other;
    }
    static constexpr std::array<Reader, 256> make_readers() {
        std::array<Reader, 256> readers{};
        for (std::size_t tag = 0; tag < readers.size(); ++tag)
            readers[tag] = reader_of(kTags[tag].shape);
        return readers;
    }
    static const std::array<Reader, 256> kReaders;

    Tree &tree_;
    char *const end_;
    // Positions up to here have kLongestHead bytes left (in a frame shorter
    // than that, none is).
    const uintptr_t roomy_until_;
    Term *room_end_;      // the end of the tree's free room
    std::size_t wanted_;  // the slots of a container short of room (set before use)
    Run interrupted_[kMaxDepth];
};

template <bool shallow>
constinit const std::array<typename Parser::Walk<shallow>::Reader, 256>
    Parser::Walk<shallow>::kReaders = make_readers();

DecodeStatus Parser::run(Tree &tree, char *begin, Term &root, char *end) {
    // Every open container's head takes two bytes at least, and a container
    // opens with one byte at least left for its elements: nesting deeper
    // than kMaxDepth takes more than 2 * kMaxDepth + 2 bytes, well formed or
    // not.
    if (static_cast<std::size_t>(end - begin) <= 2 * std::size_t{kMaxDepth} + 2)
        return Walk<true>::run(tree, begin, root, end);
    return Walk<false>::run(tree, begin, root, end);
}

[[gnu::noinline]] void Tree::release_allocations() {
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
    // A tree that holds neither a frame nor blocks is as clear() leaves it:
    // only a used one is cleared, out of line.
    if (bytes_ || blocks_) [[unlikely]]
        return clear_and_adopt(bytes, len, versioned, offset);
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
    return Parser::run(*this, begin, root_, end);
}

[[gnu::noinline]] DecodeStatus Tree::clear_and_adopt(char *bytes, std::size_t len, bool versioned,
                                                     std::size_t offset) {
    clear();
    return adopt(bytes, len, versioned, offset);
}

DecodeStatus Tree::decode_copy(std::span<const uint8_t> bytes, bool versioned) {
    clear();
    auto *copy = static_cast<char *>(mem::allocate(bytes.empty() ? 1 : bytes.size()));
    if (!copy) return DecodeStatus::NoMemory;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return adopt(copy, bytes.size(), versioned);
}

}  // namespace quorz::term
