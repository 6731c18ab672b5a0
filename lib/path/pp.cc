// Values and keypaths as text: quorz_pp_value, the keypath printers in path
// form and the instance-identifier print form of C_OBJECTREF values.
#include <arpa/inet.h>
#include <quorz/path.h>
#include <quorz/schema.h>
#include <quorz/type.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "value/key_text.h"
#include "path/pp_internal.h"
#include "path/text_out.h"

namespace {

void tag_name(TextOut &out, uint32_t tag) {
    const char *name = quorz_hash2str(tag);
    if (name) {
        out.add(name);
    } else {
        // A tag without a known name is printed by number, as a signed int, so values above
        // INT_MAX appear negative.
        out.addf("tag<%d>", static_cast<int>(tag));
    }
}

// Timezone suffix: "+hh:mm"/"-hh:mm"; the sign is the hour's, or the
// minute's when the hour is 0.
void timezone(TextOut &out, int8_t hours, int8_t minutes) {
    bool negative = hours < 0 || (hours == 0 && minutes < 0);
    // The sign is printed apart from the digits, hence the absolute values: 0 hours and -30
    // minutes give "-00:30", 5 and 30 give "+05:30".
    out.addf("%s%02d:%02d", negative ? "-" : "+", std::abs(hours), std::abs(minutes));
}

void fraction(TextOut &out, uint32_t micro) {
    // Padded to six digits so that the place value is kept: 5000 microseconds give ".005000", and
    // 0 gives nothing.
    if (micro != 0) out.addf(".%06u", micro);
}

// Prints a scaled integer as a decimal number. digits must be 1 to 18, which pp_value checks
// before calling. For -5 with 2 digits the scale is 100 and the text is "-0.05"; the sign comes
// from value because the quotient 0 has none.
void decimal64(TextOut &out, int64_t value, int digits) {
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
    // int64_t.
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    uint64_t scale = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    out.addf("%s%" PRIu64 ".%0*" PRIu64, value < 0 ? "-" : "", mag / scale, digits, mag % scale);
}

void duration(TextOut &out, const quorz_duration &d) {
    out.add('P');
    const uint32_t fields[] = {d.years, d.months, d.days, d.hours, d.mins, d.secs, d.micros};
    // Leading zero fields are skipped, but zero fields after the first nonzero one are printed:
    // one year and two hours begin "P1Y0M0DT2H".
    int first = 0;
    while (first < 7 && fields[first] == 0) ++first;
    bool time_started = false;
    static const char *const units[] = {"Y", "M", "D", "H", "M", "S"};
    for (int k = first; k < 7; ++k) {
        if (k == 6) {
            out.addf("%s.%d", (!time_started) ? "T" : "", static_cast<int>(fields[k]));
            continue;
        }
        const char *t = "";
        // Indexes 3 and up are the time fields. The 'T' is written once, before the first of them
        // that is printed.
        if (k >= 3 && !time_started) {
            t = "T";
            time_started = true;
        }
        out.addf("%s%d%s", t, static_cast<int>(fields[k]), units[k]);
    }
}

void ip_text(TextOut &out, int family, const void *addr) {
    char text[INET6_ADDRSTRLEN];
    // Nothing is added when the address cannot be converted.
    if (inet_ntop(family, addr, text, sizeof text)) out.add(text);
}

}  // namespace

// Appends the text of a value by its type, without consulting the schema. Enums, bits and
// identities therefore appear by number or hash name. Lists call this function for each item, and
// object references go through pp_instance_id, which calls back here for tags.
void pp_value(TextOut &out, const quorz_value_t *v) {
    const auto &u = v->val;
    switch (v->type) {
        case C_NOEXISTS:
            return out.add("NOEXISTS");
        case C_DEFAULT:
            return out.add("DEFAULT");
        case C_XMLTAG:
        case C_XMLBEGIN:
        case C_XMLEND:
        case C_XMLBEGINDEL:
            return tag_name(out, u.xmltag.tag);
        case C_STR:
            out.add('"');
            // A null string prints as an empty pair of quotes. The content is copied as it is,
            // without escaping.
            if (u.s) out.add(u.s);
            out.add('"');
            return;
        case C_BUF:
            // The view carries the size, so the buffer needs no terminating null.
            if (u.buf.ptr) out.add(std::string_view(reinterpret_cast<char *>(u.buf.ptr), u.buf.size));
            return;
        case C_INT8:
            return out.addf("%d", u.i8);
        case C_INT16:
            return out.addf("%d", u.i16);
        case C_INT32:
            return out.addf("%d", u.i32);
        case C_INT64:
            return out.addf("%lld", static_cast<long long>(u.i64));
        case C_UINT8:
            return out.addf("%u", u.u8);
        case C_UINT16:
            return out.addf("%u", u.u16);
        case C_UINT32:
            return out.addf("%u", u.u32);
        case C_UINT64:
            return out.addf("%llu", static_cast<unsigned long long>(u.u64));
        case C_DOUBLE:
            return out.addf("%f", u.d);
        case C_IPV4:
            return ip_text(out, AF_INET, &u.ip);
        case C_IPV6:
            return ip_text(out, AF_INET6, &u.ip6);
        case C_BOOL:
            return out.add(u.boolean ? "true" : "false");
        case C_QNAME:
            // The colon belongs to the prefix, so a name without one is printed alone.
            if (u.qname.prefix.size && u.qname.prefix.ptr) {
                out.add(std::string_view(reinterpret_cast<char *>(u.qname.prefix.ptr), u.qname.prefix.size));
                out.add(':');
            }
            if (u.qname.name.ptr)
                out.add(std::string_view(reinterpret_cast<char *>(u.qname.name.ptr), u.qname.name.size));
            return;
        case C_DATETIME: {
            const auto &d = u.datetime;
            out.addf("%d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.min, d.sec);
            fraction(out, d.micro);
            // A zero offset is written as "+00:00" here, while C_DATE writes 'Z' for it and C_TIME
            // writes nothing.
            if (d.timezone != QUORZ_NO_TIMEZONE) timezone(out, d.timezone, d.timezone_minutes);
            return;
        }
        case C_DATE: {
            const auto &d = u.date;
            out.addf("%d-%02d-%02d", d.year, d.month, d.day);
            if (d.timezone == QUORZ_NO_TIMEZONE) return;
            if (d.timezone == 0 && d.timezone_minutes == 0) return out.add('Z');
            return timezone(out, d.timezone, d.timezone_minutes);
        }
        case C_TIME: {
            const auto &t = u.time;
            out.addf("%02d:%02d:%02d", t.hour, t.min, t.sec);
            fraction(out, t.micro);
            if (t.timezone == QUORZ_NO_TIMEZONE || (t.timezone == 0 && t.timezone_minutes == 0))
                return;
            return timezone(out, t.timezone, t.timezone_minutes);
        }
        case C_DURATION:
            return duration(out, u.duration);
        case C_ENUM_VALUE:
            return out.addf("enum<%d>", u.enumvalue);
        case C_BIT32:
            return out.addf("bits<0x%x>", u.b32);
        case C_BIT64:
            return out.addf("bits<0x%llx>", static_cast<unsigned long long>(u.b64));
        case C_BITBIG: {
            out.add("bits<0x");
            // Bytes are printed from the last to the first, and zero bytes at the high end are
            // skipped. The bytes 01 02 00 give "bits<0x0201>"; a null pointer or a buffer of zeros
            // gives "bits<0x0>".
            int top = static_cast<int>(u.buf.size) - 1;
            while (top >= 0 && (!u.buf.ptr || u.buf.ptr[top] == 0)) --top;
            if (top < 0) out.add('0');
            for (int k = top; k >= 0; --k) out.addf("%.02x", u.buf.ptr[k]);
            out.add('>');
            return;
        }
        case C_LIST:
            for (uint32_t k = 0; k < u.list.size && u.list.ptr; ++k) {
                if (k) out.add(' ');
                pp_value(out, &u.list.ptr[k]);
            }
            return;
        case C_OBJECTREF:
            if (u.hkp) pp_instance_id(out, u.hkp);
            return;
        case C_OID:
            // The count is bounded by QUORZ_MAX_OID_LEN as well as by len, so a larger len does
            // not read beyond that limit.
            for (uint32_t k = 0; u.oidp && k < u.oidp->len && k < QUORZ_MAX_OID_LEN; ++k)
                out.addf(k ? ".%u" : "%u", u.oidp->oid[k]);
            return;
        case C_BINARY:
            for (uint32_t k = 0; u.buf.ptr && k < u.buf.size; ++k) out.addf("%.02x", u.buf.ptr[k]);
            return;
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            ip_text(out, AF_INET, &u.ipv4prefix.ip);
            return out.addf("/%d", u.ipv4prefix.len);
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            ip_text(out, AF_INET6, &u.ipv6prefix.ip6);
            return out.addf("/%d", u.ipv6prefix.len);
        case C_DECIMAL64:
            // Digits outside this range are not scaled; the raw integer is printed with a marker
            // instead.
            if (u.d64.fraction_digits >= 1 && u.d64.fraction_digits <= 18)
                return decimal64(out, u.d64.value, u.d64.fraction_digits);
            return out.addf("invalid64<%lld>", static_cast<long long>(u.d64.value));
        case C_IDENTITYREF: {
            const char *name = quorz_hash2str(u.idref.id);
            if (name) return out.add(name);
            return out.addf("idref<%d>", static_cast<int>(u.idref.id));
        }
        case C_DQUAD:
            return out.addf("%d.%d.%d.%d", u.dquad.quad[0], u.dquad.quad[1], u.dquad.quad[2],
                            u.dquad.quad[3]);
        case C_HEXSTR:
            // The separator is part of the format from the second byte on, so 0a and ff give
            // "0a:ff".
            for (uint32_t k = 0; u.buf.ptr && k < u.buf.size; ++k)
                out.addf(k ? ":%.02x" : "%.02x", u.buf.ptr[k]);
            return;
        default:
            return out.add("badval");
    }
}

// A null value adds no text. The result is the length of the text, which can reach size or more
// when it was cut, so callers compare the two before using it as a length.
int quorz_pp_value(char *buf, int size, const quorz_value_t *v) {
    TextOut out(buf, size);
    if (v) pp_value(out, v);
    return out.length();
}

namespace {

// The text of a key: with its type, or with quorz_pp_value when it has none
// or printing fails; quoted by the key rule unless raw.
void key_value_text(TextOut &out, const quorz_value_t *v, quorz_type *type, bool raw,
                    bool schema_known) {
    if (v->type == C_STR || v->type == C_BUF) {
        std::string_view text = v->type == C_STR
                                    ? std::string_view(v->val.s ? v->val.s : "")
                                    : std::string_view(reinterpret_cast<char *>(v->val.buf.ptr),
                                                       v->val.buf.ptr ? v->val.buf.size : 0);
        // The raw form serves pp_instance_id, which puts its own quotes around the text.
        if (raw) return out.add(text);
        // The key text is written straight into the space left in out, and advanced then accounts
        // for it.
        int n = static_cast<int>(quorz_key_text(out.tail(), static_cast<std::size_t>(out.room()), text));
        return out.advanced(n);
    }
    char text[1024];
    int n = -1;
    if (type) {
        // A failed conversion is not an error for the caller, since the text falls back to
        // quorz_pp_value; its code must not remain in quorz_errno.
        int saved = quorz_errno;
        n = quorz_val2str(type, v, text, sizeof text);
        quorz_errno = saved;
    }
    if (n < 0) {
        // Without a schema the value is printed directly to out and not quoted by the key rule, so
        // an address or a list appears as pp_value writes it.
        if (raw || !schema_known) return pp_value(out, v);
        n = quorz_pp_value(text, sizeof text, v);
    }
    // n is the length of the text and may exceed the buffer, so the view is limited to the 1023
    // characters that fit.
    std::string_view printed(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
    if (raw || !schema_known) return out.add(printed);
    int q = static_cast<int>(quorz_key_text(out.tail(), static_cast<std::size_t>(out.room()), printed));
    out.advanced(q);
}

}  // namespace

// Key k of a list node: the key leaf's type, or for a leaf-list the item type.
quorz_type *key_type(const quorz_cs_node *list, int k) {
    if (!list) return nullptr;
    if (list->flags & QUORZ_CS_IS_LEAF_LIST) {
        // A leaf-list's own type may be derived from the list type, so the parents are searched.
        // The validate function identifies a list type, and the cast of opaque relies on that
        // check.
        for (quorz_type *t = list->type; t; t = t->parent) {
            if (t->validate == quorz_list_validate && t->opaque)
                return static_cast<quorz_list_type *>(t->opaque)->item;
        }
        return nullptr;
    }
    const quorz_cs_node *leaf = list->children;
    // Key leaves are taken to be the first children of the list, in key order. A k beyond the last
    // child gives null, and the value is then printed without a type.
    for (int j = 0; leaf && j < k; ++j) leaf = leaf->next;
    return leaf ? leaf->type : nullptr;
}

// Non-raw entry point shared with the formatter. type may be null; schema_known says whether the
// list was found, and only then are values other than strings quoted by the key rule.
void pp_key(TextOut &out, const quorz_value_t *v, quorz_type *type, bool schema_known) {
    key_value_text(out, v, type, false, schema_known);
}

// Prints the top n levels of a keypath, for example "/servers/server{www}". An n above the depth
// prints the whole path.
int quorz_pp_kpath_len(char *buf, int size, const quorz_hkeypath_t *kp, int n) {
    TextOut out(buf, size);
    if (!kp || n <= 0) {
        out.add('/');
        return out.length();
    }
    // Limits the depth to the size of the row array before it is used as an index.
    int len = kp->len > MAXDEPTH ? MAXDEPTH : kp->len;
    if (n > len) n = len;
    for (int level = 1; level <= n; ++level) {
        // Rows are stored with the deepest element first: with len 3, levels 1, 2 and 3 read v[2],
        // v[1] and v[0].
        const quorz_value_t *row = kp->v[len - level];
        if (row[0].type == C_XMLTAG) {
            out.add('/');
            pp_value(out, &row[0]);
        } else if (row[0].type == C_NOEXISTS) {
            // A key row that begins with the terminator has no keys and is shown as empty braces.
            out.add("{}");
        } else {
            // The list is looked up for each key row, because its key leaves decide how the values
            // are printed.
            const quorz_cs_node *list = find_val_schema(kp, level);
            out.add('{');
            // C_NOEXISTS ends the row, but a row with MAXKEYLEN keys has no room for it, so the
            // index is checked first.
            for (int k = 0; k < MAXKEYLEN && row[k].type != C_NOEXISTS; ++k) {
                if (k) out.add(' ');
                pp_key(out, &row[k], key_type(list, k), list != nullptr);
            }
            out.add('}');
        }
    }
    return out.length();
}

int quorz_pp_kpath(char *buf, int size, const quorz_hkeypath_t *kp) {
    // A null keypath is passed on with length 0 and prints as "/".
    return quorz_pp_kpath_len(buf, size, kp, kp ? kp->len : 0);
}

int quorz_fprint_kpath(FILE *stream, const quorz_hkeypath_t *kp) {
    char text[8192];
    int n = quorz_pp_kpath(text, sizeof text, kp);
    std::fputs(text, stream);
    // This is the length of the formatted text, not a count of characters the stream accepted; the
    // result of fputs is not looked at.
    return n;
}

int quorz_print_kpath(const quorz_hkeypath_t *kp) { return quorz_fprint_kpath(stderr, kp); }

// The instance-identifier print form, "/a:servers/server[name=\"www\"]".
void pp_instance_id(TextOut &out, const quorz_hkeypath_t *kp) {
    int len = kp->len > MAXDEPTH ? MAXDEPTH : kp->len;
    uint32_t last_ns = 0;
    for (int level = 1; level <= len; ++level) {
        const quorz_value_t *row = kp->v[len - level];
        if (row[0].type == C_XMLTAG) {
            out.add('/');
            uint32_t ns = row[0].val.xmltag.ns;
            // A prefix is written only where the namespace changes, so children in the same
            // namespace as their parent stay bare. When no prefix is known for the namespace, the
            // tag is printed without one.
            if (ns != 0 && ns != last_ns) {
                const char *prefix = quorz_ns2prefix(ns);
                if (prefix) {
                    out.add(prefix);
                    out.add(':');
                }
            }
            // A tag without a namespace leaves the last one in force, so a following tag in that
            // namespace gets no second prefix.
            if (ns != 0) last_ns = ns;
            pp_value(out, &row[0]);
            continue;
        }
        const quorz_cs_node *list = find_val_schema(kp, level);
        if (!list) {
            // Key names come from the schema, so without the list node this marker stands in for
            // the whole key row.
            out.add("[NONAMESPACELOADED]");
            continue;
        }
        for (int k = 0; k < MAXKEYLEN && row[k].type != C_NOEXISTS; ++k) {
            char text[1024];
            TextOut value(text, sizeof text);
            // Raw text is requested because the quotes are chosen below from the content.
            key_value_text(value, &row[k], key_type(list, k), true, true);
            std::string_view printed = value.written();
            // A value containing a double quote is wrapped in single quotes, so a"b becomes 'a"b'.
            char quote = printed.find('"') == std::string_view::npos ? '"' : '\'';
            out.add('[');
            if (list->flags & QUORZ_CS_IS_LEAF_LIST) {
                // A leaf-list entry has no key leaf to name, so the entry itself is compared
                // through ".".
                out.add(".=");
            } else if (list->keys && list->keys[0] != 0) {
                int j = 0;
                while (j < k && list->keys[j] != 0) ++j;
                // keys ends with 0, and the walk above stops there. A value beyond the last named
                // key is therefore printed without a name.
                if (list->keys[j] != 0) {
                    tag_name(out, list->keys[j]);
                    out.add('=');
                }
            }
            // With neither key names nor a leaf-list the value stands alone and unquoted in the
            // brackets.
            if ((list->keys && list->keys[0] != 0) || (list->flags & QUORZ_CS_IS_LEAF_LIST)) {
                out.add(quote);
                out.add(printed);
                out.add(quote);
            } else {
                out.add(printed);
            }
            out.add(']');
        }
    }
}
