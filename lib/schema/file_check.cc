// The structural check of a shared schema file. Every record is claimed once
// at the address it starts at, with its kind; a second reference must find
// the same kind there, and no two claims may share a word (texts may share
// with texts). Records are checked field by field when first claimed; the
// node graph and the type graph are then walked depth first with colours, so
// that a link back into the path being walked shows a cycle. What the check
// keeps per word of the file is one byte and half a byte: its scratch memory
// is a fifth of the file's size.
#include "schema/file_check.h"

#include <quorz/schema.h>

#include <cstring>
#include <unordered_map>

#include "schema/file_format.h"
#include "schema/hashtable.h"

namespace quorz::schema::file {
namespace {

enum Kind : uint8_t {
    kFree,  // no record starts here
    kHeader,
    kNsArray,
    kTypeEntries,
    kNode,
    kChoice,
    kCase,
    kType,
    kKeys,
    kMeta,
    kValue,
    kValueArray,
    kKeypath,
    kOid,
    kEnum,
    kEnumEntries,
    kIdref,
    kIdrefEntries,
    kBits,
    kBitsEntries,
    kDecimal,
    kNumber,
    kRanges,
    kStringRestriction,
    kListRestriction,
    kLengthRanges,
    kUnion,
    kMembers,
    kListCell,
    kHintPart,
    kMaps,
    kTable,
    kBuckets,
    kEntry,
};

// What occupies a word of the file: nothing, text, a record's later word, or
// the first word of a record of kind k (kFirst + k).
enum Mark : uint8_t { kUnused = 0, kText = 1, kInside = 2, kFirst = 3 };

// Walk colours, one pair per direction.
enum Colour : uint8_t { kDownGrey = 1, kDownBlack = 2, kUpGrey = 4, kUpBlack = 8 };

enum class Claim { Bad, New, Seen };

constexpr int kMaxValueDepth = 16;
// Bounds that keep every conversion by a type of the file short: the bits of
// a bits type (its values are that many bits long), and the types one
// conversion may reach through parents, union members and list items.
constexpr int kMaxBits = 1 << 20;
constexpr uint32_t kMaxTypeReach = 100000;
constexpr uintptr_t kMaxCallbackNumbers[3] = {kTextForms, kTextForms, kValidators};

// One of the value kinds; C_TYPED_PTR, a request element, is never stored.
bool known_kind(uint32_t kind) {
#define QUORZ_KIND_IS_(name, code) || kind == (code)
    return kind != C_TYPED_PTR && (false QUORZ_VTYPE_LIST(QUORZ_KIND_IS_));
#undef QUORZ_KIND_IS_
}

uintptr_t number(const void *slot_value) {
    return reinterpret_cast<uintptr_t>(slot_value);
}

class Checker {
  public:
    Checker(const unsigned char *image, uintptr_t addr, std::size_t len)
        : image_(image),
          addr_(addr),
          len_(len),
          mark_(len / 8 + 1, kUnused),
          colours_(len / 16 + 1, 0) {}

    bool run(Fixups &out);

  private:
    // The bytes of [p, p + size) in the image, or nullptr when they are not
    // all inside the mapping.
    const unsigned char *bytes_at(uintptr_t p, std::size_t size) const {
        if (p < addr_ || p - addr_ > len_ || size > len_ - (p - addr_)) return nullptr;
        return image_ + (p - addr_);
    }
    template <class T>
    const T &at(uintptr_t p) const {
        return *reinterpret_cast<const T *>(image_ + (p - addr_));
    }
    std::size_t word(uintptr_t p) const { return (p - addr_) / 8; }
    Kind kind_at(std::size_t w) const {
        return mark_[w] >= kFirst ? static_cast<Kind>(mark_[w] - static_cast<int>(kFirst)) : kFree;
    }
    uint8_t colour(std::size_t w) const { return (colours_[w / 2] >> (w % 2 * 4)) & 15; }
    void set_colour(std::size_t w, uint8_t c) {
        uint8_t &b = colours_[w / 2];
        int shift = static_cast<int>(w % 2 * 4);
        b = static_cast<uint8_t>((b & ~(15 << shift)) | (c << shift));
    }
    bool builtin_type(uintptr_t p) const {
        uintptr_t first = addr_ + offsetof(Header, types);
        return p >= first && p < first + sizeof(quorz_type) * QUORZ_NUM_TYPES &&
               (p - first) % sizeof(quorz_type) == 0;
    }
    bool known_type(const void *p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        return builtin_type(a) || (bytes_at(a, 1) && a % 8 == 0 && kind_at(word(a)) == kType);
    }

    Claim claim(const void *p, std::size_t size, Kind kind);
    // Claims an array of n records of T at p (nothing when n is 0).
    template <class T>
    Claim claim_array(const T *p, long n, Kind kind) {
        if (n < 0 || static_cast<unsigned long>(n) > len_ / sizeof(T)) return Claim::Bad;
        if (n == 0) return Claim::Seen;
        return claim(p, sizeof(T) * static_cast<std::size_t>(n), kind);
    }
    // A NUL-terminated text inside the mapping; its length in *length.
    bool text(const void *p, std::size_t *length = nullptr);
    bool text_or_null(const void *p) { return !p || text(p); }
    // A named entry: no name, or a text of exactly name_len bytes.
    bool entry_name(const char *name, int name_len) {
        std::size_t n;
        return !name || (text(name, &n) && n == static_cast<std::size_t>(name_len));
    }
    bool payload(const quorz_buf &b);
    bool value(const quorz_value_t &v, int depth);
    bool values(const quorz_value_t *p, long n, Kind kind, int depth);
    bool keypath(const quorz_hkeypath_t *p, int depth);

    bool namespaces(const Header &h, Fixups &out);
    bool node(uintptr_t p);
    bool visit(uintptr_t p, Kind kind);
    // The next link of record p (kind) in one direction, starting at link
    // number *at; false when there are no more.
    bool link(uintptr_t p, Kind kind, bool down, int &at, uintptr_t &to, Kind &to_kind) const;
    bool walk(uintptr_t start, Kind kind, bool down);
    bool nodes(const Header &h);

    bool type(const quorz_type &t);
    bool restriction(const quorz_type &t, uintptr_t t2v, uintptr_t v2t, uintptr_t val);
    bool ranges(const quorz_range *p, long n);
    bool length_ranges(const quorz_length_range *p, long n);
    bool hint(uintptr_t p);
    bool type_links(uintptr_t start);

    bool table(const quorz_hashtable *p, bool text_keys, Fixups &out);
    bool mount_maps(const Header &h, Fixups &out);

    const unsigned char *image_;
    uintptr_t addr_;
    std::size_t len_;
    std::vector<uint8_t> mark_;     // per word: Mark
    std::vector<uint8_t> colours_;  // per word, half a byte: Colour of a record start
    std::size_t nodes_found_ = 0;   // nodes, choices and cases claimed
    std::vector<uintptr_t> types_;
    struct Step {
        uintptr_t p;
        Kind kind;
        int at;
    };
    std::vector<Step> path_;                         // of the walk under way
    std::unordered_map<uintptr_t, uint32_t> reach_;  // of each type walked
};

Claim Checker::claim(const void *p, std::size_t size, Kind kind) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (size == 0 || a % 8 != 0 || !bytes_at(a, size)) return Claim::Bad;
    std::size_t first = word(a), last = word(a + size - 1);
    const auto start = static_cast<uint8_t>(kFirst + static_cast<int>(kind));
    if (mark_[first] >= kFirst) {
        if (mark_[first] != start) return Claim::Bad;
        // The same record again: the whole extent must lie inside it.
        for (std::size_t w = first + 1; w <= last; ++w)
            if (mark_[w] != kInside) return Claim::Bad;
        return Claim::Seen;
    }
    for (std::size_t w = first; w <= last; ++w)
        if (mark_[w] != kUnused) return Claim::Bad;
    mark_[first] = start;
    for (std::size_t w = first + 1; w <= last; ++w) mark_[w] = kInside;
    return Claim::New;
}

bool Checker::text(const void *p, std::size_t *length) {
    auto a = reinterpret_cast<uintptr_t>(p);
    const unsigned char *b = bytes_at(a, 1);
    if (!b) return false;
    const void *nul = std::memchr(b, 0, len_ - (a - addr_));
    if (!nul) return false;
    std::size_t n = static_cast<const unsigned char *>(nul) - b;
    for (std::size_t w = word(a); w <= word(a + n); ++w) {
        if (mark_[w] >= kInside) return false;
        mark_[w] = kText;
    }
    if (length) *length = n;
    return true;
}

// Byte buffers the library allocated carry a NUL after their size bytes.
bool Checker::payload(const quorz_buf &b) {
    auto a = reinterpret_cast<uintptr_t>(b.ptr);
    const unsigned char *p = bytes_at(a, std::size_t{b.size} + 1);
    if (!p || p[b.size] != 0) return false;
    for (std::size_t w = word(a); w <= word(a + b.size); ++w) {
        if (mark_[w] >= kInside) return false;
        mark_[w] = kText;
    }
    return true;
}

bool Checker::value(const quorz_value_t &v, int depth) {
    if (!known_kind(v.type) || depth > kMaxValueDepth) return false;
    switch (v.type) {
        case C_STR:
            return text_or_null(v.val.s);
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            return payload(v.val.buf);
        case C_QNAME:
            return payload(v.val.qname.name) &&
                   (v.val.qname.prefix.size == 0 || payload(v.val.qname.prefix));
        case C_LIST:
            return values(v.val.list.ptr, v.val.list.size, kValueArray, depth + 1);
        case C_OBJECTREF:
            return !v.val.hkp || keypath(v.val.hkp, depth + 1);
        case C_OID:
            if (!v.val.oidp) return true;
            switch (claim(v.val.oidp, sizeof(quorz_snmp_oid_t), kOid)) {
                case Claim::Bad:
                    return false;
                case Claim::Seen:
                    return true;
                case Claim::New:
                    return at<quorz_snmp_oid_t>(reinterpret_cast<uintptr_t>(v.val.oidp)).len <=
                           QUORZ_MAX_OID_LEN;
            }
            return false;
        default:
            return true;
    }
}

bool Checker::values(const quorz_value_t *p, long n, Kind kind, int depth) {
    Claim c = claim_array(p, n, kind);
    if (c != Claim::New) return c == Claim::Seen;
    auto a = reinterpret_cast<uintptr_t>(p);
    for (long k = 0; k < n; ++k) {
        if (!value(at<quorz_value_t>(a + k * sizeof(quorz_value_t)), depth)) return false;
    }
    return true;
}

// Rows below len, each up to its first C_NOEXISTS.
bool Checker::keypath(const quorz_hkeypath_t *p, int depth) {
    Claim c = claim(p, sizeof(quorz_hkeypath_t), kKeypath);
    if (c != Claim::New) return c == Claim::Seen;
    const auto &kp = at<quorz_hkeypath_t>(reinterpret_cast<uintptr_t>(p));
    if (kp.len < 0 || kp.len > MAXDEPTH) return false;
    for (int i = 0; i < kp.len; ++i) {
        for (int j = 0; j < MAXKEYLEN && kp.v[i][j].type != C_NOEXISTS; ++j)
            if (!value(kp.v[i][j], depth)) return false;
    }
    return true;
}

// The namespace array and each namespace's texts and type list; every type
// is claimed here, so that later references can be told from strays.
bool Checker::namespaces(const Header &h, Fixups &out) {
    if (h.nns < 0 || h.ntree < 0) return false;
    Claim c = claim_array(h.ns, h.nns, kNsArray);
    if (c == Claim::Bad) return false;
    int with_tree = 0;
    for (int k = 0; k < h.nns; ++k) {
        const auto &ns = at<quorz_ns_schema>(reinterpret_cast<uintptr_t>(h.ns + k));
        if (!text(ns.uri) || !text(ns.prefix) || !text_or_null(ns.ns_text4) ||
            !text_or_null(ns.ns_text5) || (ns.has_tree != 0 && ns.has_tree != 1))
            return false;
        with_tree += ns.has_tree;
        if (claim_array(ns.types, ns.ntypes, kTypeEntries) == Claim::Bad) return false;
        for (int j = 0; j < ns.ntypes; ++j) {
            const auto &e = at<quorz_ns_type_entry>(reinterpret_cast<uintptr_t>(ns.types + j));
            if (!text(e.name) || claim(e.type, sizeof(quorz_type), kType) != Claim::New)
                return false;
            types_.push_back(reinterpret_cast<uintptr_t>(e.type));
            out.types.push_back(e.type);
        }
    }
    return with_tree == h.ntree;
}

// The fields of a node that are not links of the node graph.
bool Checker::node(uintptr_t p) {
    const auto &n = at<quorz_cs_node>(p);
    if (n.keys) {
        auto a = reinterpret_cast<uintptr_t>(n.keys);
        if (a % 8 != 0) return false;
        long count = 0;
        for (;; ++count) {
            const unsigned char *k = bytes_at(a + count * 4, 4);
            if (!k) return false;
            if (at<uint32_t>(a + count * 4) == 0) break;
        }
        if (claim_array(n.keys, count + 1, kKeys) == Claim::Bad) return false;
    }
    if (n.type && !known_type(n.type)) return false;
    if (n.defval) {
        Claim c = claim(n.defval, sizeof(quorz_value_t), kValue);
        if (c == Claim::Bad ||
            (c == Claim::New &&
             !value(at<quorz_value_t>(reinterpret_cast<uintptr_t>(n.defval)), 0)))
            return false;
    }
    if (n.meta_data) {
        auto a = reinterpret_cast<uintptr_t>(n.meta_data);
        long count = 0;
        for (;; ++count) {
            uintptr_t pair = a + count * sizeof(quorz_cs_meta_data);
            if (pair % 8 != 0 || !bytes_at(pair, sizeof(quorz_cs_meta_data))) return false;
            if (!at<quorz_cs_meta_data>(pair).key) break;
        }
        Claim c = claim_array(n.meta_data, count + 1, kMeta);
        if (c == Claim::Bad) return false;
        for (long k = 0; c == Claim::New && k < count; ++k) {
            const auto &m = at<quorz_cs_meta_data>(a + k * sizeof(quorz_cs_meta_data));
            if (!text(m.key) || !text_or_null(m.value)) return false;
        }
    }
    return true;
}

// Claims a node, choice or case reached by a link; a new one is checked and
// remembered for the walks.
bool Checker::visit(uintptr_t p, Kind kind) {
    std::size_t size = kind == kNode     ? sizeof(quorz_cs_node)
                       : kind == kChoice ? sizeof(quorz_cs_choice)
                                         : sizeof(quorz_cs_case);
    Claim c = claim(reinterpret_cast<const void *>(p), size, kind);
    if (c != Claim::New) return c == Claim::Seen;
    if (kind == kNode && !node(p)) return false;
    ++nodes_found_;
    return true;
}

bool Checker::link(uintptr_t p, Kind kind, bool down, int &at_link, uintptr_t &to,
                   Kind &to_kind) const {
    auto out = [&](const void *target, Kind k) {
        to = reinterpret_cast<uintptr_t>(target);
        to_kind = k;
        ++at_link;
        return true;
    };
    int i = at_link;
    if (kind == kNode) {
        const auto &n = at<quorz_cs_node>(p);
        if (!down) return i == 0 && out(n.parent, kNode);
        if (i == 0) return out(n.children, kNode);
        if (i == 1) return out(n.next, kNode);
        if (i == 2) return out(n.choices, kChoice);
        return false;
    }
    if (kind == kChoice) {
        const auto &c = at<quorz_cs_choice>(p);
        if (!down) return i == 0 ? out(c.parent, kNode) : i == 1 && out(c.parent_case, kCase);
        if (i == 0) return out(c.next, kChoice);
        if (i == 1) return out(c.cases, kCase);
        if (i == 2) return out(c.default_case, kCase);
        return false;
    }
    const auto &c = at<quorz_cs_case>(p);
    if (!down) return i == 0 && out(c.parent, kChoice);
    if (i == 0) return out(c.next, kCase);
    if (i == 1) return out(c.choices, kChoice);
    if (i == 2) return out(c.first, kNode);
    if (i == 3) return out(c.last, kNode);
    return false;
}

// Depth-first walk from start along the links of one direction; a link to a
// record still on the walk's path is a cycle.
bool Checker::walk(uintptr_t start, Kind kind, bool down) {
    const uint8_t grey = down ? kDownGrey : kUpGrey, black = down ? kDownBlack : kUpBlack;
    if (colour(word(start)) & black) return true;
    std::vector<Step> &path = path_;
    path.assign(1, {start, kind, 0});
    set_colour(word(start), colour(word(start)) | grey);
    while (!path.empty()) {
        Step &s = path.back();
        uintptr_t to;
        Kind to_kind;
        if (!link(s.p, s.kind, down, s.at, to, to_kind)) {
            set_colour(word(s.p), static_cast<uint8_t>((colour(word(s.p)) & ~grey) | black));
            path.pop_back();
            continue;
        }
        if (!to) continue;
        if (!visit(to, to_kind)) return false;
        uint8_t c = colour(word(to));
        if (c & grey) return false;
        if (c & black) continue;
        set_colour(word(to), c | grey);
        path.push_back({to, to_kind, 0});
    }
    return true;
}

// Every node, choice and case reachable from the namespace roots by any link,
// walked in both directions: down from the roots, then down and up from every
// record claimed so far, again while the walks up find records not seen yet.
bool Checker::nodes(const Header &h) {
    for (int k = 0; k < h.nns; ++k) {
        const auto &ns = at<quorz_ns_schema>(reinterpret_cast<uintptr_t>(h.ns + k));
        auto root = reinterpret_cast<uintptr_t>(ns.root);
        if (root && (!visit(root, kNode) || !walk(root, kNode, true))) return false;
    }
    for (std::size_t seen = 0; seen != nodes_found_;) {
        seen = nodes_found_;
        for (std::size_t w = 0; w < mark_.size(); ++w) {
            Kind kind = kind_at(w);
            if (kind != kNode && kind != kChoice && kind != kCase) continue;
            uintptr_t p = addr_ + w * 8;
            if (!walk(p, kind, true) || !walk(p, kind, false)) return false;
        }
    }
    return true;
}

bool Checker::ranges(const quorz_range *p, long n) {
    Claim c = claim_array(p, n, kRanges);
    if (c != Claim::New) return c == Claim::Seen;
    auto a = reinterpret_cast<uintptr_t>(p);
    for (long k = 0; k < n; ++k) {
        const auto &r = at<quorz_range>(a + k * sizeof(quorz_range));
        if (!value(r.min, 0) || !value(r.max, 0)) return false;
    }
    return true;
}

bool Checker::length_ranges(const quorz_length_range *p, long n) {
    Claim c = claim_array(p, n, kLengthRanges);
    if (c != Claim::New) return c == Claim::Seen;
    auto a = reinterpret_cast<uintptr_t>(p);
    for (long k = 0; k < n; ++k) {
        const auto &r = at<quorz_length_range>(a + k * sizeof(quorz_length_range));
        if (!value(r.min, 0) || !value(r.max, 0)) return false;
    }
    return true;
}

// A display hint chain as the parser makes it.
bool Checker::hint(uintptr_t p) {
    while (p) {
        if (claim(reinterpret_cast<const void *>(p), sizeof(quorz_display_hint), kHintPart) !=
            Claim::New)
            return false;  // shared with another chain, or a cycle
        const auto &h = at<quorz_display_hint>(p);
        bool format = h.format == 'a' || h.format == 't' || h.format == 'd' || h.format == 'o' ||
                      h.format == 'x';
        if ((h.star != 0 && h.star != 1) || h.octets < 1 || h.octets > 999999 || !format ||
            (h.terminator && !h.star))
            return false;
        p = reinterpret_cast<uintptr_t>(h.next);
    }
    return true;
}

// The restriction record that the callbacks of t read from its opaque word.
bool Checker::restriction(const quorz_type &t, uintptr_t t2v, uintptr_t v2t, uintptr_t val) {
    const void *o = t.opaque;
    auto rec = [&](std::size_t size, Kind kind) { return o && claim(o, size, kind) == Claim::New; };
    auto addr = reinterpret_cast<uintptr_t>(o);
    if (t2v == 0 && v2t == 0) {
        switch (val) {
            case 0:  // an identity, or a placeholder for an application type
                return o == nullptr || o == reinterpret_cast<void *>(1);
            case 6: {
                if (!rec(sizeof(quorz_list_restriction), kListRestriction)) return false;
                const auto &r = at<quorz_list_restriction>(addr);
                return length_ranges(r.ranges, r.count);
            }
            case 7: {
                if (!rec(sizeof(quorz_number_restriction), kNumber)) return false;
                const auto &r = at<quorz_number_restriction>(addr);
                return ranges(r.ranges, r.count);
            }
            case 8: {
                if (!rec(sizeof(quorz_string_restriction), kStringRestriction)) return false;
                const auto &r = at<quorz_string_restriction>(addr);
                return length_ranges(r.ranges, r.count);
            }
            default:
                return false;
        }
    }
    if (t2v != v2t) return false;
    switch (t2v) {
        case 1: {  // bits
            if (val != 1 || !rec(sizeof(quorz_bits_type), kBits)) return false;
            const auto &b = at<quorz_bits_type>(addr);
            if (b.size < 0 || b.size > kMaxBits ||
                claim_array(b.entries, b.count, kBitsEntries) == Claim::Bad)
                return false;
            for (int k = 0; k < b.count; ++k) {
                const auto &e = at<quorz_bits_entry>(reinterpret_cast<uintptr_t>(b.entries + k));
                if (!entry_name(e.name, e.name_len)) return false;
            }
            return true;
        }
        case 2: {  // decimal64
            if (val != 2 || !rec(sizeof(quorz_decimal64_type), kDecimal)) return false;
            const auto &d = at<quorz_decimal64_type>(addr);
            return ranges(d.ranges, d.count);
        }
        case 3: {  // enumeration
            if (val != 3 || !rec(sizeof(quorz_enum_type), kEnum)) return false;
            const auto &e = at<quorz_enum_type>(addr);
            if (claim_array(e.entries, e.count, kEnumEntries) == Claim::Bad) return false;
            for (int k = 0; k < e.count; ++k) {
                const auto &x = at<quorz_enum_entry>(reinterpret_cast<uintptr_t>(e.entries + k));
                if (!entry_name(x.name, x.name_len)) return false;
            }
            return true;
        }
        case 4: {  // list
            if (val != 4 || !rec(sizeof(quorz_list_type), kListCell)) return false;
            const auto &l = at<quorz_list_type>(addr);
            return !l.item || known_type(l.item);
        }
        case 5: {  // union
            if (val != 5 || !rec(sizeof(quorz_union_type), kUnion)) return false;
            const auto &u = at<quorz_union_type>(addr);
            if (claim_array(u.members, u.count, kMembers) == Claim::Bad) return false;
            for (int k = 0; k < u.count; ++k) {
                if (!known_type(at<quorz_type *>(reinterpret_cast<uintptr_t>(u.members + k))))
                    return false;
            }
            return true;
        }
        case 6: {  // identity reference
            if (val != 9 || !rec(sizeof(quorz_idref_type), kIdref)) return false;
            const auto &r = at<quorz_idref_type>(addr);
            if (claim_array(r.entries, r.count, kIdrefEntries) == Claim::Bad) return false;
            for (int k = 0; k < r.count; ++k) {
                const auto &e = at<quorz_idref_entry>(reinterpret_cast<uintptr_t>(r.entries + k));
                if (!text_or_null(e.full_name) || !text_or_null(e.short_name)) return false;
            }
            return true;
        }
        case 7:  // display hint
            return val == 10 && o && hint(addr);
        default:
            return false;
    }
}

bool Checker::type(const quorz_type &t) {
    uintptr_t slots[3] = {number(reinterpret_cast<const void *>(t.text_to_value)),
                          number(reinterpret_cast<const void *>(t.value_to_text)),
                          number(reinterpret_cast<const void *>(t.validate))};
    for (int k = 0; k < 3; ++k)
        if (slots[k] > kMaxCallbackNumbers[k]) return false;
    if (t.parent && !known_type(t.parent)) return false;
    return restriction(t, slots[0], slots[1], slots[2]);
}

// Parents, union members and list items of the types reachable from start
// have no cycle (conversions follow them recursively), and no type reaches
// more than kMaxTypeReach types along all their paths.
bool Checker::type_links(uintptr_t start) {
    auto next_link = [&](Step &s, uintptr_t &to) {
        const auto &t = at<quorz_type>(s.p);
        int i = s.at++;
        if (i == 0) {
            to = reinterpret_cast<uintptr_t>(t.parent);
            return true;
        }
        uintptr_t val = number(reinterpret_cast<const void *>(t.validate));
        auto o = reinterpret_cast<uintptr_t>(t.opaque);
        if (val == 4 && i == 1) {
            to = reinterpret_cast<uintptr_t>(at<quorz_list_type>(o).item);
            return true;
        }
        if (val == 5) {
            const auto &u = at<quorz_union_type>(o);
            if (i - 1 < u.count) {
                to = reinterpret_cast<uintptr_t>(
                    at<quorz_type *>(reinterpret_cast<uintptr_t>(u.members + (i - 1))));
                return true;
            }
        }
        return false;
    };
    if (colour(word(start)) & kDownBlack) return true;
    std::vector<Step> &path = path_;
    path.assign(1, {start, kType, 0});
    set_colour(word(start), colour(word(start)) | kDownGrey);
    while (!path.empty()) {
        Step &s = path.back();
        uintptr_t to = 0;
        if (!next_link(s, to)) {
            // Every link of s.p is done: count what a conversion reaches.
            uint32_t reach = 1;
            Step again{s.p, kType, 0};
            while (next_link(again, to)) {
                if (to) reach += builtin_type(to) ? 1 : reach_[to];
                if (reach > kMaxTypeReach) return false;
            }
            reach_[s.p] = reach;
            set_colour(word(s.p),
                       static_cast<uint8_t>((colour(word(s.p)) & ~kDownGrey) | kDownBlack));
            path.pop_back();
            continue;
        }
        if (!to || builtin_type(to)) continue;
        uint8_t c = colour(word(to));
        if (c & kDownGrey) return false;
        if (c & kDownBlack) continue;
        set_colour(word(to), c | kDownGrey);
        path.push_back({to, kType, 0});
    }
    return true;
}

// A hash table as the library builds it: its size one of the primes, every
// entry in the bucket of its stored hash, that hash the mixed hash of the
// key, the entry count right, and the keys or values that are texts valid.
bool Checker::table(const quorz_hashtable *p, bool text_keys, Fixups &out) {
    if (!p) return true;
    if (claim(p, sizeof(quorz_hashtable), kTable) != Claim::New) return false;
    const auto &t = at<quorz_hashtable>(reinterpret_cast<uintptr_t>(p));
    if (t.prime_index >= ht::kPrimes.size() || t.size != ht::kPrimes[t.prime_index] ||
        t.load_limit != ht::load_limit(t.size) ||
        claim_array(t.buckets, static_cast<long>(t.size), kBuckets) != Claim::New)
        return false;
    uint32_t entries = 0;
    auto buckets = reinterpret_cast<uintptr_t>(t.buckets);
    for (uint32_t b = 0; b < t.size; ++b) {
        const quorz_ht_entry *e = at<quorz_ht_entry *>(buckets + b * sizeof(void *));
        while (e) {
            if (claim(e, sizeof(quorz_ht_entry), kEntry) != Claim::New || ++entries > t.count)
                return false;
            const auto &x = at<quorz_ht_entry>(reinterpret_cast<uintptr_t>(e));
            const void *key_text = text_keys ? x.key : x.value;
            if (!text(key_text)) return false;
            const void *key =
                text_keys ? image_ + (reinterpret_cast<uintptr_t>(x.key) - addr_) : x.key;
            uint32_t h = text_keys ? quorz_str_hash(key) : quorz_ht_int_hash(key);
            if (x.hash != ht::mix(h) || x.hash % t.size != b) return false;
            e = x.next;
        }
    }
    if (entries != t.count) return false;
    out.tables.push_back({const_cast<quorz_hashtable *>(p), text_keys});
    return true;
}

bool Checker::mount_maps(const Header &h, Fixups &out) {
    if (h.nmaps < 0 || claim_array(h.maps, h.nmaps, kMaps) == Claim::Bad) return false;
    for (int k = 0; k < h.nmaps; ++k) {
        const auto &m = at<quorz_mount_map>(reinterpret_cast<uintptr_t>(h.maps + k));
        if (!table(m.hash2prefix, false, out) || !table(m.prefix2hash, true, out)) return false;
    }
    return true;
}

bool Checker::run(Fixups &out) {
    if (len_ < kMinLength || addr_ % 8 != 0) return false;
    if (claim(reinterpret_cast<const void *>(addr_), kMinLength, kHeader) != Claim::New)
        return false;
    const Header &h = at<Header>(addr_);
    if (!namespaces(h, out) || !nodes(h)) return false;
    for (uintptr_t t : types_) {
        if (!type(at<quorz_type>(t))) return false;
    }
    for (uintptr_t t : types_) {
        if (!type_links(t)) return false;
    }
    return table(h.hash2str, false, out) && table(h.str2hash, true, out) && mount_maps(h, out);
}

}  // namespace

bool check_schema(const unsigned char *image, uintptr_t addr, std::size_t len, Fixups &fixups) {
    Fixups found;
    Checker checker(image, addr, len);
    if (!checker.run(found)) return false;
    fixups = std::move(found);
    return true;
}

}  // namespace quorz::schema::file
