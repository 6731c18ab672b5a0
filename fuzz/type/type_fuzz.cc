// Feeds arbitrary text to the conversion of a type chosen by the first input
// byte: built-in types and schema-style types (enumeration, identities, bits,
// decimal64, display hints, lists, unions, QName). Every accepted text must
// print, honour snprintf truncation, and read back as an equal value.
#include <quorz/core.h>
#include <quorz/type.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "type/type_internal.h"

namespace {

// Traps in any build, unlike assert, which NDEBUG removes. The do/while makes it a single
// statement, so it can stand in an unbraced if.
#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Picked by index, with the schema types numbered after the last name, so a new entry shifts all
// of those. Each name must be known to quorz_find_type, or the check on the result traps.
const char *const kBuiltins[] = {"string",
                                 "int8",
                                 "int16",
                                 "int32",
                                 "int64",
                                 "uint8",
                                 "uint16",
                                 "uint32",
                                 "uint64",
                                 "double",
                                 "inetAddressIPv4",
                                 "inetAddressIPv6",
                                 "boolean",
                                 "QName",
                                 "dateTime",
                                 "date",
                                 "time",
                                 "duration",
                                 "oid",
                                 "hexBinary",
                                 "ipv4Prefix",
                                 "ipv6Prefix",
                                 "dottedQuad",
                                 "hexString",
                                 "ipv4-address-and-prefix-length",
                                 "ipv6-address-and-prefix-length",
                                 "inetAddress",
                                 "inetAddressIP",
                                 "ipPrefix",
                                 "ip-address-and-prefix-length",
                                 "size",
                                 "hex-list",
                                 "octet-list",
                                 "binary",
                                 "normalizedString",
                                 "token",
                                 "language",
                                 "NMTOKEN",
                                 "Name",
                                 "NCName",
                                 "NMTOKENS",
                                 "IDREFS",
                                 "nonPositiveInteger",
                                 "negativeInteger",
                                 "nonNegativeInteger",
                                 "positiveInteger",
                                 "NO_TYPE"};

// The text comes with a length and need not end in NUL, hence the string_view. This and
// uri_to_prefix are exact inverses, so that a QName's prefix can survive printing and reading
// back. Unknown names give null.
const char *prefix_to_uri(const char *p, std::size_t n) {
    std::string_view s(p, n);
    return s == "ex" ? "urn:ex" : s == "if" ? "urn:if" : nullptr;
}
const char *uri_to_prefix(const char *u, std::size_t n) {
    std::string_view s(u, n);
    return s == "urn:ex" ? "ex" : s == "urn:if" ? "if" : nullptr;
}
// Gives 0 for a name it does not know, so no known name may use 0.
uint32_t str2hash(const char *name) {
    std::string_view s(name);
    return s == "eth0" ? 1 : s == "lo" ? 2 : s == "a" ? 3 : 0;
}
const quorz_type_schema_lookup kLookup = {prefix_to_uri, uri_to_prefix, str2hash};

// Splits the mask into its low and high 32-bit words: 1 << 63 becomes 0 and 0x80000000.
quorz_bits_entry bit(const char *name, uint64_t mask) {
    return {const_cast<char *>(name), static_cast<int>(std::strlen(name)),
            static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32)};
}

// Owns the type descriptions and the tables behind them. The members point into one another and
// into the types vector, so an object must stay where it was built; copying or moving it would
// leave those pointers on the old one.
struct SchemaTypes {
    // Includes a negative value and a label with a space in it.
    quorz_enum_entry enum_entries[3] = {{const_cast<char *>("up"), 2, 1},
                                        {const_cast<char *>("down"), 4, -2},
                                        {const_cast<char *>("x y"), 3, 7}};
    quorz_enum_type enums{enum_entries, 3};
    quorz_idref_entry id_entries[3] = {
        {const_cast<char *>("a:eth"), const_cast<char *>("a:eth"), 1, 10},
        {const_cast<char *>("b:eth"), const_cast<char *>("b:eth"), 2, 10},
        {const_cast<char *>("a:ppp"), const_cast<char *>("ppp"), 1, 20}};
    quorz_idref_type ids{id_entries, 3};
    // The second argument is a mask here: "five" is bit 5, so 32.
    quorz_bits_entry b32_entries[2] = {bit("zero", 1), bit("five", 32)};
    quorz_bits_type b32{b32_entries, 2, 32};
    quorz_bits_entry b64_entries[2] = {bit("one", 2), bit("top", uint64_t{1} << 63)};
    quorz_bits_type b64{b64_entries, 2, 64};
    // At 128 bits a 64-bit mask no longer reaches every bit, so these entries pass the bit
    // position instead: 70 means bit 70.
    quorz_bits_entry big_entries[3] = {bit("p0", 0), bit("p70", 70), bit("p127", 127)};
    quorz_bits_type big{big_entries, 3, 128};
    quorz_range d64_range{};
    quorz_decimal64_type d2{2, &d64_range, 1};
    quorz_decimal64_type d18{18, nullptr, 0};
    quorz_list_type int8_items{&quorz_types[C_INT8]};
    // The first member stays null until the constructor has built the enumeration type it refers
    // to.
    quorz_type *members[3] = {nullptr, &quorz_types[C_UINT16], &quorz_types[C_IPV4]};
    quorz_union_type unions{members, 3};

    std::vector<quorz_type> types;
    // The star hint's text is not self-delimiting (its items may look like
    // the next part's text), so only printing is checked for it.
    const quorz_type *print_only = nullptr;

    // Keeps opaque as a bare pointer, so what it points to must live as long as the entry in
    // types.
    void add(quorz_text_to_value_fn t2v, quorz_value_to_text_fn v2t, quorz_validate_fn val,
             void *opaque) {
        quorz_type t{};
        t.text_to_value = t2v;
        t.value_to_text = v2t;
        t.validate = val;
        t.opaque = opaque;
        types.push_back(t);
    }

    SchemaTypes() {
        d64_range.min.type = d64_range.max.type = C_DECIMAL64;
        d64_range.min.val.d64 = {-100000, 2};
        d64_range.max.val.d64 = {100000, 2};
        // Only the lower bound is inclusive. With two fraction digits the range runs from
        // -1000.00, allowed, up to but not including 1000.00.
        d64_range.flags = QUORZ_RANGE_MIN_INCLUSIVE;
        // Must come before the first add and cover all of them. print_only and members[0] point at
        // elements, and a reallocation would leave them dangling. Fourteen types are added, so two
        // more fit before this number has to grow.
        types.reserve(16);
        add(quorz_enum_text_to_value, quorz_enum_value_to_text, quorz_enum_validate, &enums);
        add(quorz_idref_text_to_value, quorz_idref_value_to_text, quorz_idref_validate, &ids);
        add(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &b32);
        add(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &b64);
        add(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &big);
        add(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text, quorz_decimal64_validate,
            &d2);
        add(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text, quorz_decimal64_validate,
            &d18);
        add(quorz_list_text_to_value, quorz_list_value_to_text, quorz_list_validate, &int8_items);
        // The parsed hints are never freed; the types use them for the life of the process.
        for (const char *h : {"1d.", "255a", "*1x:/1a", "1x:", "2o-1t"}) {
            quorz_display_hint *hint =
                quorz_display_hint_parse(h, std::strlen(h), std::malloc, std::free);
            CHECK(hint);
            add(quorz_display_hint_text_to_value, quorz_display_hint_value_to_text,
                quorz_type_validate_display_hint, hint);
        }
        // Eight types come before the hints, so index 8 is "1d.", 9 is "255a" and 10 is "*1x:/1a".
        // Adding a type or hint ahead of it means changing this index.
        print_only = &types[10];
        // The union's first member is the enumeration above.
        members[0] = &types[0];
        add(quorz_union_text_to_value, quorz_union_value_to_text, quorz_union_validate, &unions);
    }
};

// Built on the first input and deliberately kept for the whole run. The library is initialised and
// the schema lookup installed before the types are constructed.
SchemaTypes &schema_types() {
    static SchemaTypes *t = [] {
        quorz_init("type_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_type_set_schema_lookup(&kLookup);
        return new SchemaTypes();
    }();
    return *t;
}

// The printed text, checked against every truncated size around its end.
std::string print(quorz_type *t, const quorz_value_t &v) {
    // With no buffer the call only measures: n is the length of the full text without its NUL.
    int n = quorz_val2str(t, &v, nullptr, 0);
    CHECK(n >= 0);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    // n + 1 is the smallest size that holds everything.
    CHECK(quorz_val2str(t, &v, s.data(), n + 1) == n);
    CHECK(s[static_cast<std::size_t>(n)] == '\0');
    s.resize(static_cast<std::size_t>(n));
    // For n = 5 the sizes are 1, 3 and 5, which keep 0, 2 and 4 characters; the last loses just
    // one. The return value must still be the full length each time.
    for (int size : {1, n / 2 + 1, n}) {
        // An empty text makes the last size 0, which leaves no room even for the NUL.
        if (size < 1) continue;
        // One byte longer than the size passed on; the '#' in that extra byte shows any write past
        // the end.
        std::string cut(static_cast<std::size_t>(size) + 1, '#');
        CHECK(quorz_val2str(t, &v, cut.data(), size) == n);
        std::size_t kept = static_cast<std::size_t>(std::min(size - 1, n));
        CHECK(cut.compare(0, kept, s, 0, kept) == 0);
        CHECK(cut[kept] == '\0');
        CHECK(cut[static_cast<std::size_t>(size)] == '#');
    }
    return s;
}

// An accepted value prints, and the text reads back as an equal value (for
// doubles, whose text keeps six digits, as a value printing the same).
void check_value(quorz_type *t, const quorz_value_t &v, bool reparse) {
    // Text that a conversion accepts must also satisfy the type's own validation, here called
    // without a context.
    CHECK(t->validate(t, nullptr, &v));
    std::string text = print(t, v);
    // A constant text, when there is one, is the printed text.
    const char *constant = quorz_val2str_const(t, &v);
    CHECK(!constant || text == constant);
    if (!reparse) return;
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    quorz_value_t again{};
    CHECK(t->text_to_value(t, &ctx, text.data(), text.size(), &again));
    std::free(ctx.errstr);
    if (v.type == C_DOUBLE) {
        CHECK(again.type == C_DOUBLE);
        // NaN never equals itself, so the two values are compared by class here and by printed
        // text next.
        CHECK(std::isnan(v.val.d) == std::isnan(again.val.d));
        CHECK(print(t, again) == text);
    } else {
        CHECK(quorz_value_equal(&v, &again));
    }
    quorz_free_value(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SchemaTypes &schema = schema_types();
    if (size == 0) return 0;
    const std::size_t nbuiltin = sizeof kBuiltins / sizeof kBuiltins[0];
    // With 47 names and 14 schema types, byte 0 is "string", 47 the enumeration, 60 the union, and
    // 61 wraps round to "string".
    std::size_t pick = data[0] % (nbuiltin + schema.types.size());
    quorz_type *t =
        pick < nbuiltin ? quorz_find_type(kBuiltins[pick]) : &schema.types[pick - nbuiltin];
    CHECK(t);
    const char *text = reinterpret_cast<const char *>(data + 1);
    std::size_t len = size - 1;

    // The public entry point sees the text up to its first NUL.
    std::string c_text(text, len);
    quorz_value_t v{};
    if (quorz_str2val(t, c_text.c_str(), &v) == QUORZ_OK) {
        // quorz_errno must agree with the result both ways: zero after success, non-zero after a
        // failure.
        CHECK(quorz_errno == 0);
        check_value(t, v, t != schema.print_only);
        quorz_free_value(&v);
    } else {
        CHECK(quorz_errno != 0);
    }

    // The callback sees every byte, NUL bytes included.
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    quorz_value_t w{};
    // Goes past quorz_str2val straight to the type. An input of "ab", NUL, "cd" is thus tried as
    // two bytes above and as five here.
    if (t->text_to_value(t, &ctx, text, len, &w)) {
        check_value(t, w, t != schema.print_only);
        quorz_free_value(&w);
    }
    // Freed on both outcomes; if no message was set it is still null, which free accepts.
    std::free(ctx.errstr);
    return 0;
}
