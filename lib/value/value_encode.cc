// Values, keypaths and tag/value elements written as terms.
#include <arpa/inet.h>

#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "value/key_text.h"
#include "value/value_term.h"

namespace {

constexpr auto kNotFound = quorz::term::atom_literal("not_found");

bool refuse(const char *fmt, int arg = 0) {
    ret_err(QUORZ_ERR_BADTYPE, fmt, arg);
    return false;
}

bool refuse_null(const char *member, const char *kind) {
    ret_err(QUORZ_ERR_BADTYPE, "quorz_value_t val.%s is NULL for %s", member, kind);
    return false;
}

void kind_tuple(Encoder &enc, uint32_t kind) {
    enc.tuple_header(2);
    enc.uint64(kind);
}

void ipv4(Encoder &enc, const struct in_addr &ip) {
    const auto *b = reinterpret_cast<const uint8_t *>(&ip.s_addr);
    enc.tuple_header(4);
    for (int k = 0; k < 4; ++k) enc.uint64(b[k]);
}

void ipv6(Encoder &enc, const struct in6_addr &ip) {
    const uint8_t *b = ip.s6_addr;
    enc.tuple_header(8);
    for (int k = 0; k < 8; ++k) enc.uint64(static_cast<uint32_t>(b[2 * k] << 8 | b[2 * k + 1]));
}

void timezone(Encoder &enc, int8_t hours, int8_t minutes) {
    if (hours == QUORZ_NO_TIMEZONE) {
        enc.nil();
        enc.uint64(0);
    } else {
        enc.int64(hours);
        enc.int64(minutes);
    }
}

bool bytes_of(Encoder &enc, const struct quorz_buf &buf, const char *kind) {
    if (!buf.ptr) return refuse_null("buf.ptr", kind);
    enc.binary({buf.ptr, buf.size});
    return true;
}

bool atom_of(Encoder &enc, const struct quorz_buf &buf) {
    if (buf.size > 255) {
        return refuse("quorz_value_t val.qname is longer than %d characters for C_QNAME", 255);
    }
    enc.atom({reinterpret_cast<const char *>(buf.ptr), buf.size});
    return true;
}

// Which tag rows carry their namespace: walking from the top row towards the
// leaf, a row whose ns is set and differs from the last one attached.
void namespace_marks(const quorz_hkeypath_t *hkp, int top, int bottom, bool *marks) {
    uint32_t last = 0;
    for (int r = top; r >= bottom; --r) {
        const quorz_value_t &v = hkp->v[r][0];
        marks[r] = false;
        if (v.type == C_XMLTAG && v.val.xmltag.ns != 0 && v.val.xmltag.ns != last) {
            marks[r] = true;
            last = v.val.xmltag.ns;
        }
    }
}

bool key_text_term(Encoder &enc, const char *text, std::size_t len) {
    char small[256];
    std::string_view key(text, len);
    std::size_t n = quorz_key_text(small, sizeof small, key);
    if (n < sizeof small) {
        enc.binary(std::string_view(small, n));
        return true;
    }
    auto *big = static_cast<char *>(quorz_malloc(n + 1));
    if (!big) return false;
    quorz_key_text(big, n + 1, key);
    enc.binary(std::string_view(big, n));
    quorz::mem::release(big);
    return true;
}

bool row_term(Encoder &enc, const quorz_hkeypath_t *hkp, int r, bool with_ns, bool key_text) {
    const quorz_value_t *row = hkp->v[r];
    if (row[0].type == C_XMLTAG) {
        if (with_ns) {
            enc.cons_header();
            enc.uint64(row[0].val.xmltag.ns);
        }
        enc.uint64(row[0].val.xmltag.tag);
        return true;
    }
    int k = 0;
    while (k < MAXKEYLEN && row[k].type != C_NOEXISTS) ++k;
    enc.tuple_header(static_cast<uint32_t>(k));
    for (int j = 0; j < k; ++j) {
        const quorz_value_t &key = row[j];
        if (key_text && key.type == C_STR && key.val.s) {
            if (!key_text_term(enc, key.val.s, std::strlen(key.val.s))) return false;
        } else if (key_text && key.type == C_BUF && key.val.buf.ptr) {
            if (!key_text_term(enc, reinterpret_cast<const char *>(key.val.buf.ptr),
                               key.val.buf.size))
                return false;
        } else if (!val_to_term(enc, &key)) {
            return false;
        }
    }
    return true;
}

bool other_value_body(Encoder &enc, const quorz_value_t *v);

// A value's term. The kinds of most leaves and keys (32-bit integers and
// buffers) are written here; the rest by other_value_body().
[[gnu::always_inline]] inline bool value_body(Encoder &enc, const quorz_value_t *v) {
    if (v->type == C_INT32) {
        enc.int64(v->val.i32);
        return true;
    }
    if (v->type == C_BUF) return bytes_of(enc, v->val.buf, "C_BUF");
    return other_value_body(enc, v);
}

// value_body() for the kinds it leaves to it.
[[gnu::noinline]] bool other_value_body(Encoder &enc, const quorz_value_t *v) {
    const auto &u = v->val;
    switch (v->type) {
        case C_NOEXISTS:
            enc.literal(kNotFound);
            return true;
        case C_XMLTAG:
            enc.cons_header();
            enc.uint64(u.xmltag.ns);
            enc.uint64(u.xmltag.tag);
            return true;
        case C_STR:
            if (!u.s) return refuse_null("s", "C_STR");
            enc.binary(std::string_view(u.s));
            return true;
        case C_INT8:
            kind_tuple(enc, C_INT8);
            enc.int64(u.i8);
            return true;
        case C_INT16:
            kind_tuple(enc, C_INT16);
            enc.int64(u.i16);
            return true;
        case C_INT64:
            kind_tuple(enc, C_INT64);
            enc.int64(u.i64);
            return true;
        case C_UINT8:
            kind_tuple(enc, C_UINT8);
            enc.uint64(u.u8);
            return true;
        case C_UINT16:
            kind_tuple(enc, C_UINT16);
            enc.uint64(u.u16);
            return true;
        case C_UINT32:
            kind_tuple(enc, C_UINT32);
            enc.uint64(u.u32);
            return true;
        case C_UINT64:
            kind_tuple(enc, C_UINT64);
            enc.uint64(u.u64);
            return true;
        case C_DOUBLE:
            if (!std::isfinite(u.d)) {
                ret_err(QUORZ_ERR_BADTYPE, "Unsupported floating point value: %g", u.d);
                return false;
            }
            enc.dbl(u.d);
            return true;
        case C_IPV4:
            ipv4(enc, u.ip);
            return true;
        case C_IPV6:
            ipv6(enc, u.ip6);
            return true;
        case C_BOOL:
            enc.atom(u.boolean ? "true" : "false");
            return true;
        case C_QNAME:
            if (!u.qname.name.ptr) return refuse_null("qname.name.ptr", "C_QNAME");
            if (u.qname.prefix.size != 0 && !u.qname.prefix.ptr)
                return refuse_null("qname.prefix.ptr", "C_QNAME");
            kind_tuple(enc, C_QNAME);
            enc.tuple_header(2);
            if (u.qname.prefix.size == 0) {
                enc.atom("undefined");
            } else if (!atom_of(enc, u.qname.prefix)) {
                return false;
            }
            return atom_of(enc, u.qname.name);
        case C_DATETIME: {
            const auto &dt = u.datetime;
            kind_tuple(enc, C_DATETIME);
            enc.tuple_header(9);
            enc.int64(dt.year);
            enc.uint64(dt.month);
            enc.uint64(dt.day);
            enc.uint64(dt.hour);
            enc.uint64(dt.min);
            enc.uint64(dt.sec);
            enc.uint64(dt.micro);
            timezone(enc, dt.timezone, dt.timezone_minutes);
            return true;
        }
        case C_DATE: {
            const auto &d = u.date;
            kind_tuple(enc, C_DATE);
            enc.tuple_header(5);
            enc.int64(d.year);
            enc.uint64(d.month);
            enc.uint64(d.day);
            timezone(enc, d.timezone, d.timezone_minutes);
            return true;
        }
        case C_TIME: {
            const auto &t = u.time;
            kind_tuple(enc, C_TIME);
            enc.tuple_header(6);
            enc.uint64(t.hour);
            enc.uint64(t.min);
            enc.uint64(t.sec);
            enc.uint64(t.micro);
            timezone(enc, t.timezone, t.timezone_minutes);
            return true;
        }
        case C_DURATION: {
            const auto &d = u.duration;
            kind_tuple(enc, C_DURATION);
            enc.tuple_header(7);
            enc.int64(static_cast<int32_t>(d.years));
            enc.uint64(d.months);
            enc.uint64(d.days);
            enc.uint64(d.hours);
            enc.uint64(d.mins);
            enc.uint64(d.secs);
            enc.uint64(d.micros);
            return true;
        }
        case C_ENUM_VALUE:
            kind_tuple(enc, C_ENUM_VALUE);
            enc.int64(u.enumvalue);
            return true;
        case C_BIT32:
            kind_tuple(enc, C_BIT32);
            enc.uint64(u.b32);
            return true;
        case C_BIT64:
            kind_tuple(enc, C_BIT64);
            enc.uint64(u.b64);
            return true;
        case C_LIST:
            if (u.list.size != 0 && !u.list.ptr) return refuse_null("list.ptr", "C_LIST");
            enc.list_header(u.list.size);
            if (u.list.size == 0) return true;
            for (uint32_t k = 0; k < u.list.size; ++k) {
                if (!value_body(enc, &u.list.ptr[k])) return false;
            }
            enc.nil();
            return true;
        case C_OBJECTREF:
            if (!u.hkp) return refuse_null("hkp", "C_OBJECTREF");
            kind_tuple(enc, C_OBJECTREF);
            return quorz_hkeypath_to_term(enc, u.hkp);
        case C_OID: {
            if (!u.oidp) return refuse_null("oidp", "C_OID");
            if (u.oidp->len > QUORZ_MAX_OID_LEN)
                return refuse("quorz_value_t val.oidp->len is above %d for C_OID",
                              QUORZ_MAX_OID_LEN);
            uint8_t bytes[4 * QUORZ_MAX_OID_LEN];
            for (uint32_t k = 0; k < u.oidp->len; ++k) {
                uint32_t c = htonl(u.oidp->oid[k]);
                std::memcpy(bytes + 4 * k, &c, 4);
            }
            kind_tuple(enc, C_OID);
            enc.binary({bytes, 4 * static_cast<std::size_t>(u.oidp->len)});
            return true;
        }
        case C_BINARY:
            if (!u.buf.ptr) return refuse_null("buf.ptr", "C_BINARY");
            kind_tuple(enc, C_BINARY);
            return bytes_of(enc, u.buf, "C_BINARY");
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            kind_tuple(enc, v->type);
            enc.tuple_header(2);
            ipv4(enc, u.ipv4prefix.ip);
            enc.uint64(u.ipv4prefix.len);
            return true;
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            kind_tuple(enc, v->type);
            enc.tuple_header(2);
            ipv6(enc, u.ipv6prefix.ip6);
            enc.uint64(u.ipv6prefix.len);
            return true;
        case C_DEFAULT:
            enc.atom("default");
            return true;
        case C_DECIMAL64:
            kind_tuple(enc, C_DECIMAL64);
            enc.tuple_header(2);
            enc.int64(u.d64.value);
            enc.uint64(u.d64.fraction_digits);
            return true;
        case C_IDENTITYREF:
            kind_tuple(enc, C_IDENTITYREF);
            enc.tuple_header(2);
            enc.uint64(u.idref.ns);
            enc.uint64(u.idref.id);
            return true;
        case C_DQUAD:
            kind_tuple(enc, C_DQUAD);
            enc.binary({u.dquad.quad, 4});
            return true;
        case C_HEXSTR:
            if (!u.buf.ptr) return refuse_null("buf.ptr", "C_HEXSTR");
            kind_tuple(enc, C_HEXSTR);
            return bytes_of(enc, u.buf, "C_HEXSTR");
        case C_BITBIG:
            if (!u.buf.ptr) return refuse_null("buf.ptr", "C_BITBIG");
            kind_tuple(enc, C_BITBIG);
            return bytes_of(enc, u.buf, "C_BITBIG");
        default:
            return refuse("Invalid quorz_vtype value: %d", static_cast<int>(v->type));
    }
}

// Runs an encoding step and rolls the encoder back when it fails.
template <class F>
[[gnu::always_inline]] inline bool transaction(Encoder &enc, F &&step) {
    std::size_t mark = enc.mark();
    bool ok = step() && enc.ok();
    if (!ok) {
        if (enc.out_of_memory()) quorz_set_errno(QUORZ_ERR_MALLOC);
        enc.rewind(mark);
    }
    return ok;
}

}  // namespace

bool val_to_term(Encoder &enc, const quorz_value_t *v) {
    return transaction(enc, [&] { return value_body(enc, v); });
}

bool quorz_values_to_term(Encoder &enc, const quorz_value_t *vs, int n, bool tuple) {
    return transaction(enc, [&] {
        if (n < 0) return false;
        if (tuple) {
            enc.tuple_header(static_cast<uint32_t>(n));
        } else {
            enc.list_header(static_cast<uint32_t>(n));
        }
        for (int k = 0; k < n; ++k) {
            if (!value_body(enc, &vs[k])) return false;
        }
        if (!tuple && n > 0) enc.nil();
        return true;
    });
}

int quorz_hkeypath_rows_to_terms(Encoder &enc, const quorz_hkeypath_t *hkp, int n,
                                 bool root_first) {
    int len = hkp->len;
    if (len < 0 || len > MAXDEPTH || n < 0 || n > len) {
        ret_err(QUORZ_ERR_BADTYPE, "Bad keypath length %d", len);
        return -1;
    }
    bool marks[MAXDEPTH];
    int bottom = len - n;
    namespace_marks(hkp, len - 1, bottom, marks);
    bool ok = transaction(enc, [&] {
        if (root_first) {
            for (int r = len - 1; r >= bottom; --r) {
                if (!row_term(enc, hkp, r, marks[r], true)) return false;
            }
        } else {
            for (int r = bottom; r < len; ++r) {
                if (!row_term(enc, hkp, r, marks[r], false)) return false;
            }
        }
        return true;
    });
    return ok ? n : -1;
}

bool quorz_hkeypath_to_term(Encoder &enc, const quorz_hkeypath_t *hkp) {
    return transaction(enc, [&] {
        if (hkp->len < 0 || hkp->len > MAXDEPTH) {
            ret_err(QUORZ_ERR_BADTYPE, "Bad keypath length %d", hkp->len);
            return false;
        }
        auto n = static_cast<uint32_t>(hkp->len);
        enc.list_header(n);
        if (n == 0) return true;
        if (quorz_hkeypath_rows_to_terms(enc, hkp, hkp->len, false) < 0) return false;
        enc.nil();
        return true;
    });
}

namespace {

bool tag_value_body(Encoder &enc, const quorz_tag_value_t *tv) {
    {
        Encoder::Run head(enc, 17);  // {[Ns | Tag], or {Tag,
        if (!head) return false;     // the encoder has failed
        head.tuple_header(2);
        auto ns = static_cast<int32_t>(tv->tag.ns);
        if (ns != 0) {
            head.cons_header();
            head.int32(ns);
        }
        head.int32(static_cast<int32_t>(tv->tag.tag));
    }
    switch (tv->v.type) {
        case C_XMLTAG:
            enc.atom("leaf");
            return true;
        case C_XMLBEGIN:
            enc.atom("start");
            return true;
        case C_XMLEND:
            enc.atom("stop");
            return true;
        case C_XMLBEGINDEL:
            enc.atom("delete");
            return true;
        case C_NOEXISTS:  // what a question asks most
        case C_TYPED_PTR:
            enc.literal(kNotFound);
            return true;
        case C_CDBBEGIN:
            enc.tuple_header(2);
            enc.atom("start");
            enc.int64(tv->v.val.i32);
            return true;
        default:
            return value_body(enc, &tv->v);
    }
}

}  // namespace

bool tag_val_to_term(Encoder &enc, const quorz_tag_value_t *tv) {
    return transaction(enc, [&] { return tag_value_body(enc, tv); });
}

bool quorz_tag_values_to_term(Encoder &enc, const quorz_tag_value_t *tvs, int n, bool tuple) {
    return transaction(enc, [&] {
        if (n < 0) return false;
        if (tuple) {
            enc.tuple_header(static_cast<uint32_t>(n));
        } else {
            enc.list_header(static_cast<uint32_t>(n));
        }
        for (int k = 0; k < n; ++k) {
            if (!tag_value_body(enc, &tvs[k])) return false;
        }
        if (!tuple && n > 0) enc.nil();
        return true;
    });
}
