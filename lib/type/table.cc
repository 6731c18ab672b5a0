// The built-in type table: its 75 entries, their names, and the lookups by
// name and by value kind.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/diag.h"
#include "type/builtin.h"
#include "type/type_internal.h"

namespace quorz::type {

// Entry 34 forwards to the schema's instance-identifier forms.
QUORZ_T2V_(objref) {
    // The pointer is read once into a local, so the null test and the call below use the same
    // record even if another thread installs a different one in between.
    const quorz_type_objref_forms *forms = quorz_type_objref_forms_get();
    if (!forms) {
        ret_err(QUORZ_ERR_UNAVAILABLE, "Type information not loaded");
        return 0;
    }
    return forms->text_to_value(self, ctx, text, len, v);
}

// The kind is tested before the forms are looked up, so a value of another kind gives a bare -1,
// while missing forms also hand a message to quorz_type_ctx_error.
QUORZ_V2T_(objref) {
    if (v->type != C_OBJECTREF) return -1;
    const quorz_type_objref_forms *forms = quorz_type_objref_forms_get();
    if (!forms) return quorz_type_ctx_error(ctx, "Type information not loaded");
    return forms->value_to_text(self, ctx, v, buf, size, strp);
}

QUORZ_VAL_(objref) {
    (void)self, (void)ctx;
    return v->type == C_OBJECTREF;
}

// The three no_type callbacks refuse every input: 0 from text conversion and validation, but -1
// from value_to_text, where 0 would be the length of an empty text.
QUORZ_T2V_(no_type) {
    (void)self, (void)ctx, (void)text, (void)len, (void)v;
    return 0;
}

QUORZ_V2T_(no_type) {
    (void)self, (void)ctx, (void)v, (void)buf, (void)size, (void)strp;
    return -1;
}

QUORZ_VAL_(no_type) {
    (void)self, (void)ctx, (void)v;
    return 0;
}

namespace {

struct TypeName {
    const char *name;
    int entry;
};

// Several names may share an entry, such as ID, IDREF and NCName at 65. Entries 66 and 68 have no
// name here, as they serve as the parents of 67 and 69.
constexpr TypeName kNames[] = {
    {"string", 5},
    {"md5-digest-string", 5},
    {"sha-256-digest-string", 5},
    {"sha-512-digest-string", 5},
    {"des3-cbc-encrypted-string", 5},
    {"aes-cfb-128-encrypted-string", 5},
    {"aes-256-cfb-128-encrypted-string", 5},
    {"inetAddressDNS", 5},
    {"MD5DigestString", 5},
    {"SHA256DigestString", 5},
    {"SHA512DigestString", 5},
    {"cryptHash", 5},
    {"DES3CBCIVEncryptedString", 5},
    {"AESCFB128IVEncryptedString", 5},
    {"AES256CFB128IVEncryptedString", 5},
    {"int8", 6},
    {"byte", 6},
    {"int16", 7},
    {"short", 7},
    {"int32", 8},
    {"int", 8},
    {"int64", 9},
    {"long", 9},
    {"integer", 9},
    {"uint8", 10},
    {"unsignedByte", 10},
    {"uint16", 11},
    {"unsignedShort", 11},
    {"inetPortNumber", 11},
    {"uint32", 12},
    {"unsignedInt", 12},
    {"Counter32", 12},
    {"Gauge32", 12},
    {"uint64", 13},
    {"unsignedLong", 13},
    {"Counter64", 13},
    {"double", 14},
    {"decimal", 14},
    {"float", 14},
    {"inetAddressIPv4", 15},
    {"inetAddressIPv6", 16},
    {"boolean", 17},
    {"QName", 18},
    {"dateTime", 19},
    {"date", 20},
    {"time", 23},
    {"duration", 27},
    {"instance-identifier", 34},
    {"objectRef", 34},
    {"oid", 38},
    {"hexBinary", 39},
    {"ipv4Prefix", 40},
    {"ipv6Prefix", 41},
    {"dottedQuad", 46},
    {"hexString", 47},
    {"ipv4-address-and-prefix-length", 48},
    {"ipv4AddressAndPrefixLength", 48},
    {"ipv6-address-and-prefix-length", 49},
    {"ipv6AddressAndPrefixLength", 49},
    {"inetAddress", 52},
    {"inetAddressIP", 53},
    {"ipPrefix", 54},
    {"ip-address-and-prefix-length", 55},
    {"ipAddressAndPrefixLength", 55},
    {"size", 56},
    {"hex-list", 57},
    {"hexList", 57},
    {"octet-list", 58},
    {"octetList", 58},
    {"binary", 59},
    {"base64Binary", 59},
    {"normalizedString", 60},
    {"token", 61},
    {"NOTATION", 61},
    {"language", 62},
    {"NMTOKEN", 63},
    {"Name", 64},
    {"NCName", 65},
    {"ID", 65},
    {"IDREF", 65},
    {"ENTITY", 65},
    {"NMTOKENS", 67},
    {"IDREFS", 69},
    {"ENTITIES", 69},
    {"nonPositiveInteger", 70},
    {"negativeInteger", 71},
    {"nonNegativeInteger", 72},
    {"positiveInteger", 73},
    {"NO_TYPE", 74},
};

// Restriction data of the derived entries.
quorz_type *g_inet_address[2], *g_inet_address_ip[2], *g_ip_prefix[2], *g_ip_and_plen[2];
// Slot i belongs to entry 52 + i. The member arrays still hold null pointers here; fill_table
// stores the members before it links each record to its entry.
quorz_union_type g_unions[4] = {
    {g_inet_address, 2}, {g_inet_address_ip, 2}, {g_ip_prefix, 2}, {g_ip_and_plen, 2}};
quorz_list_type g_nmtoken_list, g_ncname_list;
quorz_length_range g_non_empty;
quorz_list_restriction g_nmtokens{&g_non_empty, 1}, g_idrefs{&g_non_empty, 1};
quorz_range g_int_ranges[4];
quorz_number_restriction g_number_restr[4] = {
    {&g_int_ranges[0], 1}, {&g_int_ranges[1], 1}, {&g_int_ranges[2], 1}, {&g_int_ranges[3], 1}};

// The parent is a table index, and a negative one means no parent. Entries that pass null
// callbacks all lie in the range that fill_table later gives to quorz_type_inherit.
void set(int i, int parent, quorz_text_to_value_fn t2v, quorz_value_to_text_fn v2t,
         quorz_validate_fn val, void *opaque = nullptr) {
    quorz_type &t = quorz_types[i];
    t.parent = parent >= 0 ? &quorz_types[parent] : nullptr;
    t.defval = nullptr;
    t.text_to_value = t2v;
    t.value_to_text = v2t;
    t.validate = val;
    t.opaque = opaque;
}

quorz_value_t open_bound() {
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return v;
}

// Both inclusive flags are set, so with a maximum of -1 the value -1 itself belongs to the range.
quorz_range int_range(quorz_value_t min, quorz_value_t max) {
    return quorz_range{min, max, QUORZ_RANGE_MIN_INCLUSIVE | QUORZ_RANGE_MAX_INCLUSIVE};
}

// The name is pasted into three function names: QUORZ_ENTRY_(C_OID, oid) passes oid_text_to_value,
// oid_value_to_text and oid_validate, so an entry made this way needs all three.
#define QUORZ_ENTRY_(i, name) \
    set(i, -1, name##_text_to_value, name##_value_to_text, name##_validate)

void fill_table() {
    QUORZ_ENTRY_(C_BUF, string);
    QUORZ_ENTRY_(C_INT8, int8);
    QUORZ_ENTRY_(C_INT16, int16);
    QUORZ_ENTRY_(C_INT32, int32);
    QUORZ_ENTRY_(C_INT64, int64);
    QUORZ_ENTRY_(C_UINT8, uint8);
    QUORZ_ENTRY_(C_UINT16, uint16);
    QUORZ_ENTRY_(C_UINT32, uint32);
    QUORZ_ENTRY_(C_UINT64, uint64);
    QUORZ_ENTRY_(C_DOUBLE, double);
    QUORZ_ENTRY_(C_IPV4, ipv4);
    QUORZ_ENTRY_(C_IPV6, ipv6);
    QUORZ_ENTRY_(C_BOOL, bool);
    QUORZ_ENTRY_(C_QNAME, qname);
    QUORZ_ENTRY_(C_DATETIME, datetime);
    QUORZ_ENTRY_(C_DATE, date);
    QUORZ_ENTRY_(C_TIME, time);
    QUORZ_ENTRY_(C_DURATION, duration);
    QUORZ_ENTRY_(C_OBJECTREF, objref);
    QUORZ_ENTRY_(C_OID, oid);
    QUORZ_ENTRY_(C_BINARY, hex_binary);
    QUORZ_ENTRY_(C_IPV4PREFIX, ipv4_prefix);
    QUORZ_ENTRY_(C_IPV6PREFIX, ipv6_prefix);
    QUORZ_ENTRY_(C_DQUAD, dquad);
    QUORZ_ENTRY_(C_HEXSTR, hex_string);
    QUORZ_ENTRY_(C_IPV4_AND_PLEN, ipv4_and_plen);
    QUORZ_ENTRY_(C_IPV6_AND_PLEN, ipv6_and_plen);

    // Entry 53 is itself a union, of the IPv4 and IPv6 types; entry 52 nests it and adds the plain
    // string. Its address can be taken before it is set because table elements never move.
    g_inet_address[0] = &quorz_types[53];
    g_inet_address[1] = &quorz_types[C_BUF];
    g_inet_address_ip[0] = &quorz_types[C_IPV4];
    g_inet_address_ip[1] = &quorz_types[C_IPV6];
    g_ip_prefix[0] = &quorz_types[C_IPV4PREFIX];
    g_ip_prefix[1] = &quorz_types[C_IPV6PREFIX];
    g_ip_and_plen[0] = &quorz_types[C_IPV4_AND_PLEN];
    g_ip_and_plen[1] = &quorz_types[C_IPV6_AND_PLEN];
    for (int i = 0; i < 4; ++i)
        set(52 + i, -1, quorz_union_text_to_value, quorz_union_value_to_text, quorz_union_validate,
            &g_unions[i]);

    set(56, -1, size_text_to_value, size_value_to_text, uint64_validate);
    set(57, C_BINARY, hex_list_text_to_value, hex_list_value_to_text, nullptr);
    set(58, C_BINARY, octet_list_text_to_value, octet_list_value_to_text, nullptr);
    set(59, C_BINARY, base64_text_to_value, base64_value_to_text, nullptr);
    set(60, C_BUF, normalized_string_text_to_value, nullptr, nullptr);
    set(61, C_BUF, token_text_to_value, nullptr, nullptr);
    set(62, 61, nullptr, nullptr, language_validate);
    set(63, 61, nullptr, nullptr, nmtoken_validate);
    set(64, 61, nullptr, nullptr, xml_name_validate);
    set(65, 64, nullptr, nullptr, ncname_validate);

    g_nmtoken_list.item = &quorz_types[63];
    g_ncname_list.item = &quorz_types[65];
    g_non_empty.min.type = C_INT32;
    g_non_empty.min.val.i32 = 1;
    g_non_empty.max = open_bound();
    set(66, -1, quorz_list_text_to_value, quorz_list_value_to_text, quorz_list_validate,
        &g_nmtoken_list);
    set(67, 66, nullptr, nullptr, quorz_type_validate_list_restriction, &g_nmtokens);
    set(68, -1, quorz_list_text_to_value, quorz_list_value_to_text, quorz_list_validate,
        &g_ncname_list);
    set(69, 68, nullptr, nullptr, quorz_type_validate_list_restriction, &g_idrefs);

    // These two values are scratch space: int_range takes copies, so changing i64 from 0 to -1
    // leaves g_int_ranges[0] as it was. Slot i serves entry 70 + i, with signed bounds for the
    // first two and unsigned bounds for the others.
    quorz_value_t i64{}, u64{};
    i64.type = C_INT64;
    u64.type = C_UINT64;
    i64.val.i64 = 0;
    g_int_ranges[0] = int_range(open_bound(), i64);
    i64.val.i64 = -1;
    g_int_ranges[1] = int_range(open_bound(), i64);
    u64.val.u64 = 0;
    g_int_ranges[2] = int_range(u64, open_bound());
    u64.val.u64 = 1;
    g_int_ranges[3] = int_range(u64, open_bound());
    for (int i = 0; i < 4; ++i)
        set(70 + i, i < 2 ? C_INT64 : C_UINT64, nullptr, nullptr,
            quorz_type_validate_number_restriction, &g_number_restr[i]);

    QUORZ_ENTRY_(74, no_type);

    // Ascending order matters because a parent has a lower index than its child: 61 is handled
    // before 64, and 64 before 65. Entry 74 stays out, having no parent and all three callbacks of
    // its own.
    for (int i = 52; i < 74; ++i) quorz_type_inherit(&quorz_types[i]);
}

#undef QUORZ_ENTRY_

// std::once_flag has a constexpr constructor, so the flag is ready before dynamic initialisation
// begins, when other static initialisers may already call quorz_init_types.
std::once_flag g_table_once;

// The table is usable as soon as the library is loaded; quorz_init repeats
// the (idempotent) setup.
[[maybe_unused]] const bool g_table_ready = (quorz_init_types(), true);

}  // namespace
}  // namespace quorz::type

// Static storage starts zeroed, so an entry that fill_table does not set keeps a null
// text_to_value, which quorz_type_for_kind reports as no type.
quorz_type quorz_types[QUORZ_NUM_TYPES];

// Callers that arrive during the first run wait until the table is complete. fill_table must not
// reach this function itself, for instance through quorz_find_type, since a nested call_once on
// the same flag deadlocks.
void quorz_init_types() {
    std::call_once(quorz::type::g_table_once, quorz::type::fill_table);
}

namespace {
std::atomic<const quorz_type_objref_forms *> g_objref_forms{nullptr};
}  // namespace

// The release store pairs with the acquire load in the getter: a thread that sees the new pointer
// also sees what was written to the record before this call.
void quorz_type_set_objref_forms(const quorz_type_objref_forms *forms) {
    g_objref_forms.store(forms, std::memory_order_release);
}

const quorz_type_objref_forms *quorz_type_objref_forms_get() {
    return g_objref_forms.load(std::memory_order_acquire);
}

// The whole name must match, case included, so "Int8" finds nothing while "int8" gives entry 6.
// The result points into the shared table and is not the caller's to free.
quorz_type *quorz_find_type(const char *name) {
    if (!name) return nullptr;
    quorz_init_types();
    std::string_view n(name);
    for (const auto &entry : quorz::type::kNames)
        if (n == entry.name) return &quorz_types[entry.entry];
    return nullptr;
}

quorz_type *quorz_type_for_kind(int kind) {
    if (kind < 0 || kind >= C_MAXTYPE) return nullptr;
    quorz_init_types();
    quorz_type *t = &quorz_types[kind];
    return t->text_to_value ? t : nullptr;
}
