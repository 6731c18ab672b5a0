/*
 * Values, keypaths and tag/value elements.
 *
 * Conventions of this header:
 * - A quorz_value_t is plain data: a kind code and a payload. Values are
 *   copied by assignment and embedded in arrays and other records.
 * - A payload pointer (s, buf.ptr, qname.*.ptr, list.ptr, hkp, oidp) belongs
 *   either to the value (values the library decoded or copied; release them
 *   with quorz_free_value) or to whoever built the value around their own
 *   storage (values handed to the library for sending, which it only reads).
 * - C_STR text always belongs to its builder: the library never produces C_STR
 *   when decoding (text arrives as C_BUF) and quorz_free_value never frees it.
 * - Every byte buffer the library allocates for a buf payload has one NUL byte
 *   after its size bytes; size does not count it.
 * - Memory handed out by the library comes from quorz_malloc and is released
 *   with free().
 * - Copy operations return NULL when an allocation fails; the thread's error
 *   state then holds code 20 (see core.h).
 */
#ifndef QUORZ_VALUE_H
#define QUORZ_VALUE_H

#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>

#include "export.h"

QUORZ_BEGIN_DECLS

#define MAXDEPTH 20 /* rows of a quorz_hkeypath_t */
#define MAXKEYLEN 9 /* key slots per row of a quorz_hkeypath_t */

/* The kind codes travel on the wire and index the type table: fixed. */
#define QUORZ_VTYPE_LIST(X)  \
    X(C_NOEXISTS, 1)         \
    X(C_XMLTAG, 2)           \
    X(C_STR, 4)              \
    X(C_BUF, 5)              \
    X(C_INT8, 6)             \
    X(C_INT16, 7)            \
    X(C_INT32, 8)            \
    X(C_INT64, 9)            \
    X(C_UINT8, 10)           \
    X(C_UINT16, 11)          \
    X(C_UINT32, 12)          \
    X(C_UINT64, 13)          \
    X(C_DOUBLE, 14)          \
    X(C_IPV4, 15)            \
    X(C_IPV6, 16)            \
    X(C_BOOL, 17)            \
    X(C_QNAME, 18)           \
    X(C_DATETIME, 19)        \
    X(C_DATE, 20)            \
    X(C_TIME, 23)            \
    X(C_DURATION, 27)        \
    X(C_ENUM_VALUE, 28)      \
    X(C_BIT32, 29)           \
    X(C_BIT64, 30)           \
    X(C_LIST, 31)            \
    X(C_XMLBEGIN, 32)        \
    X(C_XMLEND, 33)          \
    X(C_OBJECTREF, 34)       \
    X(C_TYPED_PTR, 36)       \
    X(C_CDBBEGIN, 37)        \
    X(C_OID, 38)             \
    X(C_BINARY, 39)          \
    X(C_IPV4PREFIX, 40)      \
    X(C_IPV6PREFIX, 41)      \
    X(C_DEFAULT, 42)         \
    X(C_DECIMAL64, 43)       \
    X(C_IDENTITYREF, 44)     \
    X(C_XMLBEGINDEL, 45)     \
    X(C_DQUAD, 46)           \
    X(C_HEXSTR, 47)          \
    X(C_IPV4_AND_PLEN, 48)   \
    X(C_IPV6_AND_PLEN, 49)   \
    X(C_BITBIG, 50)

#define QUORZ_VTYPE_ENUM_(name, code) name = code,
enum quorz_vtype { QUORZ_VTYPE_LIST(QUORZ_VTYPE_ENUM_) C_MAXTYPE = 51 };
#undef QUORZ_VTYPE_ENUM_
typedef enum quorz_vtype quorz_vtype;

/* A schema node name: tag 0 means no tag, ns 0 means no namespace given. */
struct quorz_xml_tag {
    uint32_t tag; /* name hash */
    uint32_t ns;  /* namespace hash */
};
typedef struct quorz_xml_tag quorz_xml_tag_t;

struct quorz_buf {
    uint32_t size;      /* byte count, not counting the NUL the library adds */
    unsigned char *ptr; /* the bytes */
};

struct quorz_qname {
    struct quorz_buf prefix; /* size 0: no prefix */
    struct quorz_buf name;
};

/* A timezone hour of -111 means that no timezone is given. */
#define QUORZ_NO_TIMEZONE (-111)

struct quorz_datetime {
    int16_t year;
    uint8_t month, day, hour, min, sec;
    uint32_t micro;
    int8_t timezone;         /* hours */
    int8_t timezone_minutes; /* minutes */
};

struct quorz_date {
    int16_t year;
    uint8_t month, day;
    int8_t timezone;
    int8_t timezone_minutes;
};

struct quorz_time {
    uint8_t hour, min, sec;
    uint32_t micro;
    int8_t timezone;
    int8_t timezone_minutes;
};

struct quorz_duration {
    uint32_t years, months, days, hours, mins, secs, micros;
};

struct quorz_value;

struct quorz_list {
    uint32_t size;            /* element count */
    struct quorz_value *ptr;  /* array of size values */
};

/* A C_TYPED_PTR request element: on return the payload of the received value
   of kind `kind` is stored at ptr. */
struct quorz_typed_value {
    uint32_t kind;
    void *ptr;
};

#define QUORZ_MAX_OID_LEN 128
struct quorz_snmp_oid {
    uint32_t oid[QUORZ_MAX_OID_LEN];
    uint32_t len;
};
typedef struct quorz_snmp_oid quorz_snmp_oid_t;

struct quorz_ipv4_prefix {
    struct in_addr ip;
    uint8_t len;
};

struct quorz_ipv6_prefix {
    struct in6_addr ip6;
    uint8_t len;
};

struct quorz_decimal64 {
    int64_t value;           /* the unscaled number */
    uint8_t fraction_digits;
};

struct quorz_identityref {
    uint32_t ns; /* namespace hash */
    uint32_t id; /* identity name hash */
};

struct quorz_dotted_quad {
    unsigned char quad[4];
};

struct quorz_hkeypath;

struct quorz_value {
    uint32_t type; /* a quorz_vtype code */
    union {
        struct quorz_xml_tag xmltag; /* C_XMLTAG, C_XMLBEGIN, C_XMLEND, C_XMLBEGINDEL */
        char *s;                     /* C_STR */
        struct quorz_buf buf;        /* C_BUF, C_BINARY, C_HEXSTR, C_BITBIG */
        int8_t i8;
        int16_t i16;
        int32_t i32; /* C_INT32, C_CDBBEGIN */
        int64_t i64;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        double d;
        struct in_addr ip;
        struct in6_addr ip6;
        int boolean;
        struct quorz_qname qname;
        struct quorz_datetime datetime;
        struct quorz_date date;
        struct quorz_time time;
        struct quorz_duration duration;
        int32_t enumvalue;
        uint32_t b32;
        uint64_t b64;
        struct quorz_list list;
        struct quorz_hkeypath *hkp;   /* C_OBJECTREF */
        struct quorz_typed_value typed;
        struct quorz_snmp_oid *oidp;  /* C_OID */
        struct quorz_ipv4_prefix ipv4prefix; /* C_IPV4PREFIX, C_IPV4_AND_PLEN */
        struct quorz_ipv6_prefix ipv6prefix; /* C_IPV6PREFIX, C_IPV6_AND_PLEN */
        struct quorz_decimal64 d64;
        struct quorz_identityref idref;
        struct quorz_dotted_quad dquad;
    } val;
};
typedef struct quorz_value quorz_value_t;

/*
 * A keypath names one node of the data tree. Rows are leaf first: v[0] is the
 * node the path ends at, v[len-1] the top-level element. A row is either an
 * element name (v[i][0] of kind C_XMLTAG, then C_NOEXISTS) or the keys of a
 * list entry, ended by C_NOEXISTS when fewer than MAXKEYLEN. When len is below
 * MAXDEPTH, v[len][0] has kind C_NOEXISTS.
 */
struct quorz_hkeypath {
    int32_t len;
    quorz_value_t v[MAXDEPTH][MAXKEYLEN];
};
typedef struct quorz_hkeypath quorz_hkeypath_t;

/* One element of a subtree in document order. */
struct quorz_tag_value {
    quorz_xml_tag_t tag;
    quorz_value_t v;
};
typedef struct quorz_tag_value quorz_tag_value_t;

/* Releases what the payload owns; the kind becomes C_NOEXISTS. C_STR text and
   payloads without memory are left unchanged. Returns v. */
QUORZ_API quorz_value_t *quorz_free_value(quorz_value_t *v);
/* As quorz_free_value, but also frees the text of a C_STR value. */
QUORZ_API void quorz_value_destroy(quorz_value_t *v);
/* quorz_value_destroy, then free(v). */
QUORZ_API void quorz_value_delete(quorz_value_t *v);

/* Deep copy with a given allocator; NULL when dst is NULL or an allocation
   fails (a partly made copy must not be freed). */
QUORZ_API quorz_value_t *quorz_value_dup_to(const quorz_value_t *src, quorz_value_t *dst,
                                            void *(*alloc)(size_t), void (*release)(void *));
/* Deep copy with quorz_malloc. */
QUORZ_API quorz_value_t *quorz_value_dup(const quorz_value_t *src, quorz_value_t *dst);
/* A new record (quorz_malloc) holding a deep copy; release with quorz_value_delete. */
QUORZ_API quorz_value_t *quorz_value_new_copy(const quorz_value_t *src);
/* 1 when equal, 0 otherwise; different kinds are never equal. */
QUORZ_API int quorz_value_equal(const quorz_value_t *a, const quorz_value_t *b);
/* Ordering of a NUL-terminated text against a C_STR or C_BUF value; -1 for
   other kinds. */
QUORZ_API int quorz_text_value_cmp(const char *text, const quorz_value_t *v);

/* A new keypath (quorz_malloc) holding the top n levels of kp; C_STR keys
   become C_BUF copies. NULL when n > kp->len or an allocation fails. */
QUORZ_API quorz_hkeypath_t *quorz_hkeypath_dup_len(const quorz_hkeypath_t *kp, int n);
QUORZ_API quorz_hkeypath_t *quorz_hkeypath_dup(const quorz_hkeypath_t *kp);
/* quorz_free_value on every value of rows 0 .. len-1. */
QUORZ_API void quorz_free_hkeypath_values(quorz_hkeypath_t *kp);
/* quorz_free_hkeypath_values, then free(kp). */
QUORZ_API void quorz_free_hkeypath(quorz_hkeypath_t *kp);

/*
 * Packing a value, a keypath or one tag/value element into self-contained
 * bytes and back.
 */
enum quorz_packable_kind {
    QUORZ_PACK_VALUE = 1,
    QUORZ_PACK_HKEYPATH = 2,
    QUORZ_PACK_TAG_VALUE = 3
};

struct quorz_packable {
    int kind; /* enum quorz_packable_kind */
    union {
        const quorz_value_t *value;
        const quorz_hkeypath_t *hkp;
        const quorz_tag_value_t *tv;
    } u;
};

struct quorz_unpacked {
    int kind; /* enum quorz_packable_kind, set on success */
    union {
        quorz_value_t value;
        quorz_hkeypath_t hkp;
        quorz_tag_value_t tv;
    } u;
    void *term; /* the decoded bytes the contents borrow from */
};

/*
 * Encodes p. With buf NULL the bytes go into a new block (malloc) returned in
 * *allocated, which the caller frees. With a buffer of fewer bytes than
 * needed, returns the needed size and writes nothing. Otherwise writes the
 * bytes into buf. On success stores the byte count in *len and returns 0;
 * returns -1 on failure.
 */
QUORZ_API int quorz_pack_term(const struct quorz_packable *p, unsigned char *buf, size_t bufsize,
                              size_t *len, unsigned char **allocated);
/* Decodes bytes made by quorz_pack_term; 0 or -1. Release u with
   quorz_unpacked_free in both cases. */
QUORZ_API int quorz_unpack_term(struct quorz_unpacked *u, const unsigned char *bytes, size_t len);
QUORZ_API void quorz_unpacked_free(struct quorz_unpacked *u);

QUORZ_END_DECLS

#endif
