// The argument elements that check what they are given.
#include "maapi/args.h"

#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include <quorz/path.h>

#include "path/path_term.h"
#include "value/value_term.h"

namespace quorz::maapi {

namespace {

// Encodes the arguments of a request: a put method checks what it was given, writes one element
// into the Encoder and returns false on failure. The Call goes along so that errors can name the
// function and path elements can record in c.relative that a path was relative. Compound elements
// such as Bins, Strings and TemplateVars are built from the simple ones and stop at the first
// failure. A false result can leave a partial term in the encoder, so that output must not be
// used.
constexpr std::size_t kMaxAtom = 255;

const char *shown(const char *fmt) {
    return fmt ? fmt : "";
}

}  // namespace

// Returns false in every case, so a put can record the error and fail in one return statement.
bool missing(const Call &c, const char *what) {
    ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL %s argument to %s", what, c.name);
    return false;
}

// Also reports a null array with a positive count: n = 3 with no array gives "Invalid count 3".
bool bad_count(const Call &c, int n) {
    ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid count %d to %s", n, c.name);
    return false;
}

// Turns the encoder's state into an error: oom_text is used when memory ran out, and other
// failures count as internal errors.
bool encoded(const Encoder &e, const char *oom_text) {
    if (e.ok()) return true;
    if (e.out_of_memory()) {
        ret_err(QUORZ_ERR_MALLOC, "%s", oom_text);
    } else {
        quorz_internal_error("failed to encode");
    }
    return false;
}

// Ignores the term's shape and marks all of it as secret.
void mask_whole(const quorz::term::Term &, quorz::term::Secrets &out) {
    out.add_all();
}

bool Bin::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "text");
    e.binary(std::string_view(text));
    return encoded(e, "Cannot allocate");
}

// Keeps null and empty apart: null becomes the atom undefined, while "" becomes an empty binary.
bool BinOrUndefined::put(Encoder &e, Call &c) const {
    if (!text) {
        e.atom("undefined");
        return true;
    }
    return Bin(text).put(e, c);
}

bool BinOrEmpty::put(Encoder &e, Call &c) const {
    return Bin(text ? text : "").put(e, c);
}

bool Bins::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !texts)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        if (!Bin(texts[k]).put(e, c)) return false;
    }
    // A non-empty list needs its nil tail after the elements. For n == 0 the header alone has to
    // stand for the whole empty list, and the other list elements here rely on the same thing.
    if (n > 0) e.nil();
    return true;
}

bool UInts::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !v)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) e.uint64(v[k]);
    if (n > 0) e.nil();
    return true;
}

bool AtomText::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "text");
    // The length is counted in bytes, not characters: 255 bytes pass and 256 are refused.
    if (std::strlen(text) > kMaxAtom) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Text too long for an atom in %s", c.name);
        return false;
    }
    e.atom(text);
    return true;
}

bool Address::put(Encoder &e, Call &c) const {
    if (!ip) return missing(c, "address");
    if (ip->af == AF_INET) {
        // Going byte by byte keeps the order in memory, so the bytes 192, 0, 2, 1 become
        // {192,0,2,1} whatever the host's endianness.
        const auto *b = reinterpret_cast<const uint8_t *>(&ip->ip.v4);
        e.tuple_header(4);
        for (int k = 0; k < 4; ++k) e.uint64(b[k]);
        return true;
    }
    if (ip->af == AF_INET6) {
        const auto *b = reinterpret_cast<const uint8_t *>(&ip->ip.v6);
        e.tuple_header(8);
        // Joins two bytes into one group, high byte first: 0x20 and 0x01 give 0x2001.
        for (int k = 0; k < 8; ++k) e.uint64(static_cast<uint64_t>(b[2 * k]) << 8 | b[2 * k + 1]);
        return true;
    }
    ret_err(QUORZ_ERR_PROTOUSAGE, "Unknown address family %d", ip->af);
    return false;
}

bool Ident::put(Encoder &e, Call &c) const {
    // Four null members count as no identity at all. Otherwise the tuple keeps its four places, so
    // with only ident2 set it is {undefined, Ident2, undefined, undefined}.
    if (!id || (!id->ident1 && !id->ident2 && !id->ident3 && !id->ident4)) {
        e.atom("undefined");
        return true;
    }
    e.tuple_header(4);
    for (const char *text : {id->ident1, id->ident2, id->ident3, id->ident4}) {
        if (!BinOrUndefined(text).put(e, c)) return false;
    }
    return true;
}

bool SessionUser::put(Encoder &e, Call &c) const {
    // A given name wins even when the context is "system"; the context is consulted only when
    // username is null.
    if (username) return Bin(username).put(e, c);
    if (context && std::strcmp(context, "system") == 0) return Bin("system").put(e, c);
    ret_err(QUORZ_ERR_PROTOUSAGE, "A user name is required unless the context is \"system\"");
    return false;
}

bool Value::put(Encoder &e, Call &c) const {
    if (!v) return missing(c, "value");
    return val_to_term(e, v);
}

bool Values::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !v)) return bad_count(c, n);
    return quorz_values_to_term(e, v, n, tuple);
}

bool TagValues::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !tv)) return bad_count(c, n);
    return quorz_tag_values_to_term(e, tv, n, false);
}

bool Path::put(Encoder &e, Call &c) const {
    int relative = 0;
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad path <%s>", shown(fmt));
        return false;
    }
    // Overwrites the flag in both directions, unlike RuledPath, which only sets it to true. With
    // several path elements in one call, the order therefore matters.
    c.relative = relative != 0;
    return true;
}

bool Choice::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "choice");
    return quorz_choice_path_to_term(e, text);  // code 8 or 20 with its own text
}

bool Where::put(Encoder &e, Call &c) const {
    switch (where) {
        case MAAPI_MOVE_FIRST:
            e.atom("first");
            return true;
        case MAAPI_MOVE_LAST:
            e.atom("last");
            return true;
        case MAAPI_MOVE_BEFORE:
        case MAAPI_MOVE_AFTER:
            // The position is paired with the key values as a tuple, so MAAPI_MOVE_AFTER with one
            // key K gives {after, {K}}. keys and n are ignored for first and last.
            e.tuple_header(2);
            e.atom(where == MAAPI_MOVE_BEFORE ? "before" : "after");
            return Values(keys, n, true).put(e, c);
        default:
            ret_err(QUORZ_ERR_PROTOUSAGE, "Bad 'where' %d", where);
            return false;
    }
}

bool SourcePath::put(Encoder &e, Call &) const {
    int relative = 0;
    std::size_t mark = e.mark();
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad source path <%s>", shown(fmt));
        return false;
    }
    if (relative) {
        // Whether the path is relative is known only once it has been encoded, so the refused path
        // is taken back out. c.relative is left alone, since it describes the other path elements.
        e.rewind(mark);
        ret_err(QUORZ_ERR_BADPATH, "Source path must be absolute");
        return false;
    }
    return true;
}

bool DestinationPath::put(Encoder &e, Call &c) const {
    int relative = 0;
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad destination path <%s>", shown(fmt));
        return false;
    }
    c.relative = relative != 0;
    return true;
}

bool BinN::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !bytes)) return bad_count(c, n);
    // With n == 0 bytes may be null, so an empty literal takes its place in the view.
    e.binary(std::string_view(n > 0 ? bytes : "", static_cast<std::size_t>(n)));
    return encoded(e, "Cannot allocate");
}

namespace {

// Writes bytes as a string term the way ei does.
void put_string(Encoder &e, std::string_view text) {
    // In the external term format an empty string is the empty list. STRING_EXT has a 16-bit
    // length, so 300 bytes are headed by 107, 1, 44, and a text over 65535 bytes has to go as a
    // list of integers.
    if (text.empty()) {
        e.nil();
    } else if (text.size() <= 0xFFFF) {
        const char header[3] = {107, static_cast<char>(text.size() >> 8),
                                static_cast<char>(text.size())};  // STRING_EXT
        e.raw({header, sizeof header});
        e.raw({text.data(), text.size()});
    } else {
        e.list_header(static_cast<uint32_t>(text.size()));
        // The cast keeps bytes above 127 positive: 0xE9 is written as 233, not as a negative
        // number.
        for (char ch : text) e.int64(static_cast<unsigned char>(ch));
        e.nil();
    }
}

}  // namespace

bool String::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "text");
    put_string(e, text);
    return encoded(e);
}

bool StringOrUndefined::put(Encoder &e, Call &c) const {
    if (!text) {
        e.atom("undefined");
        return true;
    }
    return String(text).put(e, c);
}

bool Strings::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !texts)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        if (!String(texts[k]).put(e, c)) return false;
    }
    if (n > 0) e.nil();
    return true;
}

bool AtomOrEmpty::put(Encoder &e, Call &c) const {
    if (text) return AtomText(text).put(e, c);
    e.atom("");
    return true;
}

bool Ints::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !v)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) e.int64(v[k]);
    if (n > 0) e.nil();
    return true;
}

bool Phase::put(Encoder &e, Call &) const {
    if (phase != 1 && phase != 2) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid phase");
        return false;
    }
    e.int64(phase);
    return true;
}

bool VarBinds::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !vb)) return bad_count(c, n);
    // Every binding is checked before any is written.
    for (int k = 0; k < n; ++k) {
        const quorz_snmp_varbind &b = vb[k];
        if (b.type < QUORZ_SNMP_VARIABLE || b.type > QUORZ_SNMP_COL_ROW) return false;
        // A QUORZ_SNMP_VARIABLE binding carries no OID, so its oid_len is not looked at. For the
        // others the bound keeps the loop below inside b.oid.
        if (b.type != QUORZ_SNMP_VARIABLE && (b.oid_len < 0 || b.oid_len > QUORZ_MAX_OID_LEN)) {
            ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid oid_len %d in varbind %d", b.oid_len, k);
            return false;
        }
    }
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        const quorz_snmp_varbind &b = vb[k];
        bool named = b.type != QUORZ_SNMP_OID;
        bool oid = b.type != QUORZ_SNMP_VARIABLE;
        // The value takes one place, and the name and OID one each when present:
        // QUORZ_SNMP_VARIABLE and QUORZ_SNMP_OID give pairs, and a type with both gives a triple.
        e.tuple_header(1u + named + oid);
        if (named) e.binary(std::string_view(b.name, strnlen(b.name, sizeof b.name)));
        if (oid) {
            e.list_header(static_cast<uint32_t>(b.oid_len));
            for (int j = 0; j < b.oid_len; ++j) e.uint64(b.oid[j]);
            if (b.oid_len > 0) e.nil();
        }
        if (!val_to_term(e, &b.val) || !encoded(e)) return false;
    }
    if (n > 0) e.nil();
    return true;
}

bool TemplateVars::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !vars)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        e.tuple_header(2);
        // Bin refuses null, so a variable needs both a name and a value; an empty string is
        // accepted for either.
        if (!Bin(vars[k].name).put(e, c) || !Bin(vars[k].value).put(e, c)) return false;
    }
    if (n > 0) e.nil();
    return encoded(e, "Failed to alloc");
}

bool RuledPath::put(Encoder &e, Call &c) const {
    // Cleared first, so the caller reads false when encoding fails.
    if (relative_out) *relative_out = false;
    const char *f = fmt;
    if (!f || !*f) {
        switch (rules.empty) {
            case PathRules::Empty::Current:
                break;  // the builder's "."
            case PathRules::Empty::Nil:
                e.nil();
                return true;
            case PathRules::Empty::NilRelative:
                e.nil();
                c.relative = true;
                if (relative_out) *relative_out = true;
                return true;
            case PathRules::Empty::Top:
                // An empty path is encoded as the root and then goes through the same checks as a
                // written one.
                f = "/";
                break;
        }
    }
    int relative = 0;
    std::size_t mark = e.mark();
    if (!quorz_path_to_term(e, &relative, f, *args)) {
        // rules.bad serves as the format itself, so it must take exactly one string argument; the
        // same holds for rules.relative_refused.
        ret_err(QUORZ_ERR_BADPATH, rules.bad, shown(fmt));
        return false;
    }
    if (relative && rules.relative_refused) {
        e.rewind(mark);
        ret_err(QUORZ_ERR_BADPATH, rules.relative_refused, shown(fmt));
        return false;
    }
    // The request's flag is set only if the rules ask for it, while relative_out reports a
    // relative path either way.
    if (relative && rules.sends_flag) c.relative = true;
    if (relative_out) *relative_out = relative != 0;
    return true;
}

bool SavePath::put(Encoder &e, Call &c) const {
    if (!fmt || !*fmt) {
        e.nil();
        return true;
    }
    // Without this bit the path is encoded as a term under the default rules; with it, the
    // formatted text is sent as a binary.
    if (!(flags & 0x100)) return RuledPath(fmt, args, PathRules{}).put(e, c);
    // The format's text, which must fit the buffer with its NUL.
    char text[8192];
    va_list copy;
    // Formatting works on a copy, so the caller's argument list is not consumed.
    va_copy(copy, *args);
    int n = quorz_format_path(fmt, text, sizeof text, copy, 0);
    va_end(copy);
    // A result of 8192 or more did not fit with its NUL, so 8191 bytes is the longest text
    // accepted. A non-empty format that yields no text is refused too.
    if (n <= 0 || n >= static_cast<int>(sizeof text)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad path <%s>", fmt);
        return false;
    }
    e.binary(std::string_view(text, static_cast<std::size_t>(n)));
    return encoded(e);
}

}  // namespace quorz::maapi
