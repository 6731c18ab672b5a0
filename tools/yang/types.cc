/*
 * Translates libyang types into type items of a section, and default values into terms.
 * translate_type returns a TypeRef that names a built-in type or an item add_type has put into the
 * section; leafrefs and unions make it call itself. Restrictions left to the daemon come back
 * through the site's list. default_term takes that TypeRef later and builds a value that has to
 * agree with the kind chosen before, so a change to a kind concerns both functions. An empty name
 * in a TypeRef means there is no type to refer to.
 */
#include "types.h"

#include <arpa/inet.h>
#include <libyang/libyang.h>

#include <cstring>
#include <string_view>

#include "name_hash.h"

namespace yangc {

namespace {

// Value kinds of the wire (the library's C_ codes).
enum Kind {
    kXmlTag = 2,
    kBuf = 5,
    kInt8 = 6,
    kInt32 = 8,
    kUint64 = 13,
    kIpv4 = 15,
    kIpv6 = 16,
    kBool = 17,
    kDateTime = 19,
    kEnum = 28,
    kBit32 = 29,
    kBit64 = 30,
    kList = 31,
    kObjectRef = 34,
    kOid = 38,
    kBinary = 39,
    kIpv4Prefix = 40,
    kIpv6Prefix = 41,
    kDecimal64 = 43,
    kIdentityRef = 44,
    kDquad = 46,
    kHexStr = 47,
    kBitBig = 50,
};

// Indexed by kind code minus 6, so the order has to follow int_kind: int16 has kind 7 and sits at
// 1, uint8 has kind 10 and sits at 4.
const char *const kIntNames[] = {"int8",  "int16",  "int32",  "int64",
                                 "uint8", "uint16", "uint32", "uint64"};

bool is_int(LY_DATA_TYPE b) {
    return (b >= LY_TYPE_UINT8 && b <= LY_TYPE_UINT64) || (b >= LY_TYPE_INT8 && b <= LY_TYPE_INT64);
}

// Kind code of an integer base type: int8..int64 are 6..9, uint8..uint64 10..13.
int int_kind(LY_DATA_TYPE b) {
    // uint64 is the default branch, so a type that is no integer would come out as 13;
    // translate_type tests is_int first.
    switch (b) {
        case LY_TYPE_INT8:
            return 6;
        case LY_TYPE_INT16:
            return 7;
        case LY_TYPE_INT32:
            return 8;
        case LY_TYPE_INT64:
            return 9;
        case LY_TYPE_UINT8:
            return 10;
        case LY_TYPE_UINT16:
            return 11;
        case LY_TYPE_UINT32:
            return 12;
        default:
            return 13;
    }
}

bool is_signed(LY_DATA_TYPE b) {
    return b == LY_TYPE_INT8 || b == LY_TYPE_INT16 || b == LY_TYPE_INT32 || b == LY_TYPE_INT64;
}

// The value term of an integer of the given kind: C_INT32 is the bare integer.
Term int_term(int kind, int64_t sv, uint64_t uv, bool sign) {
    // sv and uv are two views of one number, and sign picks the one to use. An int16 of 5 becomes
    // 5 tagged with 7, an int32 of 5 stays bare.
    Term n = sign ? Term::integer(sv) : Term::uinteger(uv);
    return kind == kInt32 ? n : Term::tagged(kind, n);
}

// Builds the derived type item and returns the name it got in the section.
std::string add_type(TypeSite &site, const char *derivation, uint32_t base_ns,
                     const std::string &base, Term details) {
    // Lookup goes by name, and the signature tells whether the item of that name is the same type.
    // With the hint percent, a range 0..100 creates percent, the same range at another leaf
    // returns percent again, and 0..50 creates percent-2. Equal types under different hints stay
    // separate items.
    Section &sec = site.section;
    std::string sig = std::string(derivation) + "|" + std::to_string(base_ns) + "|" + base + "|" +
                      details.to_binary();
    std::string name = site.hint.empty() ? "type" : site.hint;
    for (int n = 2;; ++n) {
        auto it = sec.type_sigs.find(name);
        if (it == sec.type_sigs.end()) break;
        if (it->second == sig) return name;
        name = (site.hint.empty() ? "type" : site.hint) + "-" + std::to_string(n);
    }
    sec.type_sigs.emplace(name, sig);
    sec.types.push_back(
        Term::tuple({Term::atom("type"), Term::atom(derivation), Term::binary(name),
                     Term::uinteger(base_ns), Term::binary(base), std::move(details)}));
    return name;
}

// A length bound as the library reads it: an int32, or not_found when open.
Term length_bound(uint64_t v) {
    // libyang gives an open upper end as the largest uint64, so 8..max becomes 8 and not_found.
    // 2147483647 is the last length sent as a number.
    return v > INT32_MAX ? Term::atom("not_found") : Term::integer(static_cast<int64_t>(v));
}

Term length_ranges(const lysc_range *r) {
    std::vector<Term> parts;
    if (r) {
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(r->parts, i) {
            parts.push_back(Term::tuple(
                {length_bound(r->parts[i].min_u64), length_bound(r->parts[i].max_u64)}));
        }
    }
    return Term::list(std::move(parts));
}

// The module a typedef name written at a leaf comes from, or null.
const char *typedef_module(const lysp_type *pt) {
    // Resolves the prefix in the module where the type statement was written, since a prefix has a
    // meaning only there. With ietf-inet-types imported as inet, inet:ip-address gives
    // ietf-inet-types. A name without a prefix, built-in types included, gives the writing module
    // itself.
    if (!pt || !pt->name || !pt->pmod) return nullptr;
    const char *colon = std::strchr(pt->name, ':');
    if (!colon) return pt->pmod->mod ? pt->pmod->mod->name : nullptr;
    std::string prefix(pt->name, colon);
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(pt->pmod->imports, i) {
        if (prefix == pt->pmod->imports[i].prefix) return pt->pmod->imports[i].name;
    }
    if (pt->pmod->mod && prefix == pt->pmod->mod->prefix) return pt->pmod->mod->name;
    return nullptr;
}

std::string local_name(const char *name) {
    const char *colon = name ? std::strchr(name, ':') : nullptr;
    return colon ? colon + 1 : (name ? name : "");
}

bool restricted_here(const lysp_type *pt) {
    // A restriction at the point of use makes a type that differs from the typedef, so the
    // typedef's name and mapping no longer fit it.
    return pt->range || pt->length || LY_ARRAY_COUNT(pt->patterns) || LY_ARRAY_COUNT(pt->enums) ||
           LY_ARRAY_COUNT(pt->bits) || LY_ARRAY_COUNT(pt->types) || LY_ARRAY_COUNT(pt->bases);
}

// Well-known typedefs of the IETF type modules that the library serves with
// a built-in type and a value kind of its own.
struct Mapping {
    const char *module, *name, *builtin;
    int vtype;
};
// Entries that accept both address families carry the IPv4 kind; ip_term finds the family of a
// default from its text. Module and name have to match together, so a typedef of the same name
// elsewhere is not mapped.
const Mapping kMappings[] = {
    {"ietf-inet-types", "ipv4-address", "inetAddressIPv4", kIpv4},
    {"ietf-inet-types", "ipv4-address-no-zone", "inetAddressIPv4", kIpv4},
    {"ietf-inet-types", "ipv6-address", "inetAddressIPv6", kIpv6},
    {"ietf-inet-types", "ipv6-address-no-zone", "inetAddressIPv6", kIpv6},
    {"ietf-inet-types", "ip-address", "inetAddressIP", kIpv4},
    {"ietf-inet-types", "ip-address-no-zone", "inetAddressIP", kIpv4},
    {"ietf-inet-types", "ipv4-prefix", "ipv4Prefix", kIpv4Prefix},
    {"ietf-inet-types", "ipv6-prefix", "ipv6Prefix", kIpv6Prefix},
    {"ietf-inet-types", "ip-prefix", "ipPrefix", kIpv4Prefix},
    {"ietf-yang-types", "date-and-time", "dateTime", kDateTime},
    {"ietf-yang-types", "dotted-quad", "dottedQuad", kDquad},
    {"ietf-yang-types", "hex-string", "hexString", kHexStr},
    {"ietf-yang-types", "object-identifier", "oid", kOid},
};

// Only the name written at the leaf counts: a module's own typedef built on ipv4-address is not
// followed and is translated as its base type. The test on mod has to come first, as it also
// covers a null pt.
const Mapping *mapping_for(const lysp_type *pt) {
    const char *mod = typedef_module(pt);
    if (!mod || restricted_here(pt)) return nullptr;
    std::string name = local_name(pt->name);
    for (const Mapping &m : kMappings) {
        if (name == m.name && std::strcmp(mod, m.module) == 0) return &m;
    }
    return nullptr;
}

// Walks the identities below id depth first; id itself is not added, as a value must be derived
// from the base. An identity with several bases can be reached twice, and seen keeps it to one
// entry. Listing one also registers its name and may create its module's section.
void add_identities(TypeSite &site, const lysc_ident *id, std::vector<Term> &entries,
                    std::set<const lysc_ident *> &seen) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(id->derived, i) {
        const lysc_ident *d = id->derived[i];
        if (!seen.insert(d).second) continue;
        Section &owner = site.model.section(d->module);
        uint32_t idh = site.model.names.add(d->name);
        owner.names.insert(d->name);
        entries.push_back(Term::tuple({Term::binary(std::string(d->module->prefix) + ":" + d->name),
                                       Term::uinteger(owner.hash), Term::uinteger(idh)}));
        add_identities(site, d, entries, seen);
    }
}

Term patterns_of(const lysc_type_str *s) {
    std::vector<Term> out;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(s->patterns, i) {
        out.push_back(Term::tuple({Term::atom("pattern"), Term::binary(s->patterns[i]->expr),
                                   Term::atom(s->patterns[i]->inverted ? "true" : "false")}));
    }
    return Term::list(std::move(out));
}

// The restrictions of a type that only the daemon enforces, as a list term
// (empty when there are none).
std::vector<Term> daemon_restrictions(const lysc_type *t) {
    // String lengths and number ranges are missing here because translate_type puts them into the
    // type item.
    std::vector<Term> out;
    if (t->basetype == LY_TYPE_STRING) {
        auto *s = reinterpret_cast<const lysc_type_str *>(t);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(s->patterns, i) {
            out.push_back(Term::tuple({Term::atom("pattern"), Term::binary(s->patterns[i]->expr),
                                       Term::atom(s->patterns[i]->inverted ? "true" : "false")}));
        }
    } else if (t->basetype == LY_TYPE_BINARY) {
        auto *b = reinterpret_cast<const lysc_type_bin *>(t);
        if (b->length) out.push_back(Term::tuple({Term::atom("length"), length_ranges(b->length)}));
    } else if (t->basetype == LY_TYPE_LEAFREF) {
        return daemon_restrictions(reinterpret_cast<const lysc_type_leafref *>(t)->realtype);
    } else if (t->basetype == LY_TYPE_UNION) {
        auto *u = reinterpret_cast<const lysc_type_union *>(t);
        std::vector<Term> members;
        bool any = false;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(u->types, i) {
            // A member without restrictions adds an empty list, so that positions match the
            // union's members. A union of int8 and a string with pattern p gives members [[],
            // [{pattern, p, false}]]. When no member is restricted, nothing is emitted.
            std::vector<Term> m = daemon_restrictions(u->types[i]);
            any = any || !m.empty();
            members.push_back(Term::list(std::move(m)));
        }
        if (any)
            out.push_back(Term::tuple({Term::atom("members"), Term::list(std::move(members))}));
    }
    return out;
}

}  // namespace

// Works in a fixed order: choose a name hint, try the mapped typedefs, collect the daemon's
// restrictions, then translate the base type. pt is the type as written in the module and may be
// null, which costs the typedef's name and mapping. t is the compiled type, with the restrictions
// of typedefs already merged in.
TypeRef translate_type(TypeSite &site, const lysc_type *t, const lysp_type *pt) {
    TypeRef ref;
    if (pt && pt->name && !restricted_here(pt)) {
        std::string n = local_name(pt->name);
        static const std::set<std::string> builtin = {"int8",
                                                      "int16",
                                                      "int32",
                                                      "int64",
                                                      "uint8",
                                                      "uint16",
                                                      "uint32",
                                                      "uint64",
                                                      "string",
                                                      "boolean",
                                                      "decimal64",
                                                      "enumeration",
                                                      "bits",
                                                      "binary",
                                                      "empty",
                                                      "identityref",
                                                      "instance-identifier",
                                                      "leafref",
                                                      "union"};
        // A typedef lends its name to the type, so leaves of one module that use percent share one
        // item. A built-in name says too little, and the hint given by the caller stays.
        if (!builtin.count(n)) site.hint = n;
    }
    // Returns before the restrictions are collected, so a leaf with such a typedef passes none of
    // its patterns to the daemon. mapped tells default_term to start from the text and not from
    // the base type.
    if (const Mapping *m = mapping_for(pt)) {
        ref.vtype = m->vtype;
        ref.name = m->builtin;
        ref.mapped = true;
        return ref;
    }
    // Collected once for the whole type, the members of a union and the target of a leafref
    // included. The recursive calls below therefore write into lists that are thrown away.
    std::vector<Term> extra = daemon_restrictions(t);
    if (!extra.empty()) {
        site.restrictions.insert(site.restrictions.end(), extra.begin(), extra.end());
    }
    LY_DATA_TYPE b = t->basetype;
    if (is_int(b)) {
        int kind = int_kind(b);
        ref.vtype = kind;
        auto *num = reinterpret_cast<const lysc_type_num *>(t);
        std::string base = kIntNames[kind - 6];
        // Without a range the built-in type is enough. With one, uint8 1..10 becomes a number item
        // on base uint8 with the bounds 1 and 10, both tagged with 10.
        if (!num->range) {
            ref.name = base;
            return ref;
        }
        std::vector<Term> ranges;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(num->range->parts, i) {
            const auto &p = num->range->parts[i];
            bool sign = is_signed(b);
            ranges.push_back(
                Term::tuple({int_term(kind, p.min_64, p.min_u64, sign),
                             int_term(kind, p.max_64, p.max_u64, sign), Term::integer(5)}));
        }
        ref.ns = site.section.hash;
        ref.name = add_type(site, "number", 0, base, Term::list(std::move(ranges)));
        return ref;
    }
    switch (b) {
        case LY_TYPE_STRING: {
            auto *s = reinterpret_cast<const lysc_type_str *>(t);
            ref.vtype = kBuf;
            if (!s->length && LY_ARRAY_COUNT(s->patterns) == 0) {
                ref.name = "string";
                return ref;
            }
            // Patterns are checked by the daemon; the type keeps them in its
            // details so that equal lengths with other patterns stay apart.
            ref.ns = site.section.hash;
            ref.name = add_type(site, "string", 0, "string",
                                Term::tuple({length_ranges(s->length), patterns_of(s)}));
            return ref;
        }
        case LY_TYPE_BOOL:
            ref.vtype = kBool;
            ref.name = "boolean";
            return ref;
        // Gets an item even without a range, because the number of fraction digits is part of the
        // type. Bounds are unscaled integers with their digits: 1.50 at two digits is {150, 2}.
        case LY_TYPE_DEC64: {
            auto *d = reinterpret_cast<const lysc_type_dec *>(t);
            ref.vtype = kDecimal64;
            std::vector<Term> ranges;
            if (d->range) {
                LY_ARRAY_COUNT_TYPE i;
                LY_ARRAY_FOR(d->range->parts, i) {
                    auto bound = [&](int64_t v) {
                        return Term::tagged(
                            kDecimal64,
                            Term::tuple({Term::integer(v), Term::integer(d->fraction_digits)}));
                    };
                    ranges.push_back(
                        Term::tuple({bound(d->range->parts[i].min_64),
                                     bound(d->range->parts[i].max_64), Term::integer(5)}));
                }
            }
            ref.ns = site.section.hash;
            ref.name = add_type(
                site, "decimal64", 0, "",
                Term::tuple({Term::integer(d->fraction_digits), Term::list(std::move(ranges))}));
            return ref;
        }
        case LY_TYPE_ENUM: {
            auto *e = reinterpret_cast<const lysc_type_enum *>(t);
            ref.vtype = kEnum;
            std::vector<Term> entries;
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(e->enums, i) {
                entries.push_back(Term::tuple(
                    {Term::binary(e->enums[i].name), Term::integer(e->enums[i].value)}));
            }
            ref.ns = site.section.hash;
            ref.name = add_type(site, "enum", 0, "", Term::list(std::move(entries)));
            return ref;
        }
        case LY_TYPE_BITS: {
            auto *bt = reinterpret_cast<const lysc_type_bits *>(t);
            uint32_t top = 0;
            std::vector<Term> entries;
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(bt->bits, i) {
                top = std::max(top, bt->bits[i].position);
                entries.push_back(Term::tuple(
                    {Term::binary(bt->bits[i].name), Term::integer(bt->bits[i].position)}));
            }
            // The highest position decides the width: 31 gives 32 bits, 32 gives 64, and from 64
            // on it is rounded up to whole bytes, so 64 gives 72 and 80 gives 88. The size alone
            // can select the kind, since the rounded form starts at 72.
            int size = top < 32 ? 32 : top < 64 ? 64 : static_cast<int>((top / 8 + 1) * 8);
            ref.vtype = size == 32 ? kBit32 : size == 64 ? kBit64 : kBitBig;
            ref.ns = site.section.hash;
            ref.name = add_type(site, "bits", 0, "",
                                Term::tuple({Term::integer(size), Term::list(std::move(entries))}));
            return ref;
        }
        case LY_TYPE_BINARY:
            ref.vtype = kBinary;
            ref.name = "binary";
            return ref;
        case LY_TYPE_EMPTY:
            // The name stays empty, which the leaf-list code in schema.cc and the union branch
            // below take as no usable item type.
            ref.vtype = kXmlTag;
            return ref;
        case LY_TYPE_IDENT: {
            auto *idr = reinterpret_cast<const lysc_type_identityref *>(t);
            ref.vtype = kIdentityRef;
            std::vector<Term> entries;
            std::set<const lysc_ident *> seen;
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(idr->bases, i) add_identities(site, idr->bases[i], entries, seen);
            ref.ns = site.section.hash;
            ref.name = add_type(site, "idref", 0, "", Term::list(std::move(entries)));
            return ref;
        }
        case LY_TYPE_INST:
            ref.vtype = kObjectRef;
            ref.name = "instance-identifier";
            return ref;
        case LY_TYPE_LEAFREF: {
            auto *lr = reinterpret_cast<const lysc_type_leafref *>(t);
            if (lr->require_instance) {
                site.model.notes.add(site.section.module->name, "require-instance", site.path,
                                     "leafref targets are not checked for existence");
            }
            std::vector<Term> counted;  // already taken from the leafref above
            // The hint stays that of the leafref, and the null parsed type means that no typedef
            // name or mapping of the target is used.
            TypeSite target{site.model, site.section, site.hint, site.path, counted};
            return translate_type(target, lr->realtype, nullptr);
        }
        case LY_TYPE_UNION: {
            auto *u = reinterpret_cast<const lysc_type_union *>(t);
            std::string hint = site.hint.empty() ? "union" : site.hint;
            std::vector<Term> members;
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(u->types, i) {
                // Numbered by position from 1: the members of addr are named addr-1, addr-2 and so
                // on, unless a typedef names them. A member that is left out keeps its number, so
                // later names do not shift.
                TypeSite member{site.model, site.section, hint + "-" + std::to_string(i + 1),
                                site.path, site.restrictions};
                std::vector<Term> ignored;
                TypeSite quiet{site.model, site.section, member.hint, site.path, ignored};
                // For a union that comes from a typedef, the parsed type at the leaf lists no
                // members, and they are named by position.
                const lysp_type *mpt =
                    pt && i < LY_ARRAY_COUNT(pt->types) ? &pt->types[i] : nullptr;
                TypeRef m = translate_type(quiet, u->types[i], mpt);
                if (m.name.empty()) {
                    site.model.notes.add(site.section.module->name, "union member empty", site.path,
                                         "an empty member of a union is left out");
                    continue;
                }
                // The reference has room for one kind, so the first member that is kept lends its
                // own.
                if (ref.vtype == 0) ref.vtype = m.vtype;
                members.push_back(Term::tuple({Term::uinteger(m.ns), Term::binary(m.name)}));
            }
            site.hint = hint;
            ref.ns = site.section.hash;
            ref.name = add_type(site, "union", 0, "", Term::list(std::move(members)));
            return ref;
        }
        default:
            site.model.notes.add(site.section.module->name, "type", site.path,
                                 "a type the library has no kind for; the leaf has no type");
            return ref;
    }
}

namespace {

bool ip_term(int vtype, const char *text, Term &out) {
    std::string s(text);
    std::string addr = s, len;
    if (vtype == kIpv4Prefix || vtype == kIpv6Prefix) {
        auto slash = s.find('/');
        if (slash == std::string::npos) return false;
        addr = s.substr(0, slash);
        len = s.substr(slash + 1);
    }
    unsigned char bytes[16];
    std::vector<Term> parts;
    if (inet_pton(AF_INET, addr.c_str(), bytes) == 1) {
        for (int i = 0; i < 4; ++i) parts.push_back(Term::integer(bytes[i]));
    } else if (inet_pton(AF_INET6, addr.c_str(), bytes) == 1) {
        // Eight 16-bit groups in network order: the bytes 0x20 and 0x01 give 8193.
        for (int i = 0; i < 16; i += 2)
            parts.push_back(Term::integer(bytes[i] << 8 | bytes[i + 1]));
    } else {
        return false;
    }
    Term a = Term::tuple(std::move(parts));
    if (len.empty()) {
        out = a;
    } else {
        // Decided by the text, not by vtype, since ip-prefix is mapped to the IPv4 kind but may
        // hold 2001:db8::/32.
        int kind = addr.find(':') == std::string::npos ? kIpv4Prefix : kIpv6Prefix;
        out = Term::tagged(kind, Term::tuple({a, Term::integer(std::stoi(len))}));
    }
    return true;
}

// Collects six bits per character and releases a byte as soon as eight are there. TWE= releases M
// after the W and a after the E, then stops at the padding. Characters outside the alphabet, such
// as line breaks, are skipped.
bool base64_decode(std::string_view in, std::string &out) {
    static const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        auto pos = alphabet.find(c);
        if (pos == std::string_view::npos) continue;
        acc = acc << 6 | static_cast<uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(acc >> bits & 0xff));
        }
    }
    return true;
}

}  // namespace

// Writes out only when it returns true, so a not_found put there beforehand survives a default
// that cannot be expressed. Numbers are taken from the stored value, strings and addresses from
// the canonical text.
bool default_term(const TypeRef &ref, const lyd_value *v, Term &out) {
    // For a leafref this is the type of the target, so leafrefs need no case below.
    const lysc_type *t = v->realtype;
    const char *text = v->_canonical;
    // Dates, dotted quads, hex strings and object identifiers from kMappings have no conversion
    // here, so their defaults are not carried.
    if (ref.mapped) {
        if (ref.vtype == kIpv4 || ref.vtype == kIpv6 || ref.vtype == kIpv4Prefix ||
            ref.vtype == kIpv6Prefix)
            return text && ip_term(ref.vtype, text, out);
        return false;
    }
    if (t->basetype == LY_TYPE_UNION) {
        // libyang stores the value under the member that accepted it. For a union of int8 and
        // string, a default of 5 is stored as an int8 and becomes 5 tagged with 6.
        const lyd_value_union *u = v->subvalue;
        TypeRef member;  // the member's own kind decides the term
        return default_term(member, &u->value, out);
    }
    LY_DATA_TYPE b = t->basetype;
    switch (b) {
        // The tags are those of int_kind, and int32 goes bare as in int_term, so a default has the
        // same form as the bounds of its type.
        case LY_TYPE_INT8:
            out = Term::tagged(6, Term::integer(v->int8));
            return true;
        case LY_TYPE_INT16:
            out = Term::tagged(7, Term::integer(v->int16));
            return true;
        case LY_TYPE_INT32:
            out = Term::integer(v->int32);
            return true;
        case LY_TYPE_INT64:
            out = Term::tagged(9, Term::integer(v->int64));
            return true;
        case LY_TYPE_UINT8:
            out = Term::tagged(10, Term::uinteger(v->uint8));
            return true;
        case LY_TYPE_UINT16:
            out = Term::tagged(11, Term::uinteger(v->uint16));
            return true;
        case LY_TYPE_UINT32:
            out = Term::tagged(12, Term::uinteger(v->uint32));
            return true;
        case LY_TYPE_UINT64:
            out = Term::tagged(13, Term::uinteger(v->uint64));
            return true;
        case LY_TYPE_BOOL:
            out = Term::atom(v->boolean ? "true" : "false");
            return true;
        case LY_TYPE_STRING:
            if (!text) return false;
            out = Term::binary(text);
            return true;
        case LY_TYPE_ENUM:
            // The number assigned to the enum is sent, matching the second element of its entry in
            // the type item.
            out = Term::tagged(kEnum, Term::integer(v->enum_item->value));
            return true;
        case LY_TYPE_DEC64: {
            auto *d = reinterpret_cast<const lysc_type_dec *>(t);
            out = Term::tagged(kDecimal64, Term::tuple({Term::integer(v->dec64),
                                                        Term::integer(d->fraction_digits)}));
            return true;
        }
        case LY_TYPE_IDENT:
            out = Term::tagged(kIdentityRef,
                               Term::tuple({Term::uinteger(name_hash(v->ident->module->ns)),
                                            Term::uinteger(name_hash(v->ident->name))}));
            return true;
        case LY_TYPE_BINARY: {
            std::string bytes;
            if (!text || !base64_decode(text, bytes)) return false;
            out = Term::tagged(kBinary, Term::binary(bytes));
            return true;
        }
        case LY_TYPE_BITS: {
            auto *bt = reinterpret_cast<const lysc_type_bits *>(t);
            uint64_t mask = 0;
            uint32_t top = 0;
            LY_ARRAY_COUNT_TYPE i;
            // Taken from the type and not from the value, so the width agrees with the one
            // translate_type chose. With a position of 64 or more the mask would not fit, and the
            // default is not carried.
            LY_ARRAY_FOR(bt->bits, i) top = std::max(top, bt->bits[i].position);
            if (top >= 64 || !text) return false;
            std::string s(text);
            size_t pos = 0;
            // Splits the text at single spaces. With bit a at position 0 and bit c at 2, the text
            // "a c" gives the mask 5; an empty text gives 0.
            while (pos < s.size()) {
                size_t end = s.find(' ', pos);
                std::string name = s.substr(pos, end == std::string::npos ? end : end - pos);
                LY_ARRAY_FOR(bt->bits, i) {
                    if (name == bt->bits[i].name) mask |= uint64_t{1} << bt->bits[i].position;
                }
                if (end == std::string::npos) break;
                pos = end + 1;
            }
            out = Term::tagged(top < 32 ? kBit32 : kBit64, Term::uinteger(mask));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace yangc
