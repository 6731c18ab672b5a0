// Values in schema memory keep their fields and nothing else: a value set up
// in memory full of stray bytes is, once cleared, byte for byte the value set
// up the same way in zeroed memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "schema/value_bytes.h"

namespace {

using quorz::schema::clear_unused_bytes;

using Setter = std::function<void(quorz_value_t &)>;

// The value made by set in memory filled with fill.
quorz_value_t made_in(unsigned char fill, const Setter &set) {
    // The fill goes in before set runs, so whatever set does not assign, such as padding and the
    // rest of the union, still holds the fill byte afterwards.
    quorz_value_t v;
    std::memset(&v, fill, sizeof v);
    set(v);
    return v;
}

// Each case is built twice, over 0xa5 and over 0, and only the first copy is cleared. A byte that
// clearing misses stays 0xa5 against 0, and a field that it wipes by mistake differs from the
// value that was set.
TEST(ValueBytes, OnlyTheFieldsOfTheKindStay) {
    // Static storage lets the lambdas below name bytes and oid without capturing them. Both copies
    // of a value also hold the same pointer, so the pointer bytes compare equal.
    static unsigned char bytes[] = "abc";
    static quorz_snmp_oid_t oid = {{1, 3, 6}, 3};
    struct Case {
        const char *kind;
        Setter set;
    } cases[] = {
        {"xmltag",
         [](auto &v) {
             v.type = C_XMLTAG, v.val.xmltag = {7, 9};
         }},
        {"str", [](auto &v) { v.type = C_STR, v.val.s = reinterpret_cast<char *>(bytes); }},
        {"buf", [](auto &v) { v.type = C_BUF, v.val.buf.size = 3, v.val.buf.ptr = bytes; }},
        {"bitbig", [](auto &v) { v.type = C_BITBIG, v.val.buf.size = 3, v.val.buf.ptr = bytes; }},
        {"int8", [](auto &v) { v.type = C_INT8, v.val.i8 = -3; }},
        {"int16", [](auto &v) { v.type = C_INT16, v.val.i16 = -300; }},
        {"int32", [](auto &v) { v.type = C_INT32, v.val.i32 = -70000; }},
        {"int64", [](auto &v) { v.type = C_INT64, v.val.i64 = -(1LL << 40); }},
        {"uint8", [](auto &v) { v.type = C_UINT8, v.val.u8 = 200; }},
        {"uint16", [](auto &v) { v.type = C_UINT16, v.val.u16 = 60000; }},
        {"uint32", [](auto &v) { v.type = C_UINT32, v.val.u32 = 4000000000u; }},
        {"uint64", [](auto &v) { v.type = C_UINT64, v.val.u64 = ~0ULL; }},
        {"double", [](auto &v) { v.type = C_DOUBLE, v.val.d = 2.5; }},
        {"ipv4", [](auto &v) { v.type = C_IPV4, v.val.ip.s_addr = 0x0100007f; }},
        {"ipv6", [](auto &v) { v.type = C_IPV6, std::memset(&v.val.ip6, 0x11, 16); }},
        {"bool", [](auto &v) { v.type = C_BOOL, v.val.boolean = 1; }},
        {"qname",
         [](auto &v) {
             // The name is two counted strings cut from the same array: the prefix is "a" and the
             // name, starting one byte in, is "bc".
             v.type = C_QNAME;
             v.val.qname.prefix.size = 1, v.val.qname.prefix.ptr = bytes;
             v.val.qname.name.size = 2, v.val.qname.name.ptr = bytes + 1;
         }},
        {"datetime",
         [](auto &v) {
             // All the fields of the kind have to be assigned. One left out would keep 0xa5 in one
             // copy and 0 in the other, and the comparison would fail although clearing had
             // worked.
             v.type = C_DATETIME;
             v.val.datetime.year = 2024, v.val.datetime.month = 2, v.val.datetime.day = 29;
             v.val.datetime.hour = 23, v.val.datetime.min = 59, v.val.datetime.sec = 58;
             v.val.datetime.micro = 123456, v.val.datetime.timezone = -5;
             v.val.datetime.timezone_minutes = 30;
         }},
        {"date",
         [](auto &v) {
             v.type = C_DATE;
             v.val.date.year = -44, v.val.date.month = 3, v.val.date.day = 15;
             v.val.date.timezone = 1, v.val.date.timezone_minutes = 0;
         }},
        {"time",
         [](auto &v) {
             // The zero in timezone_minutes is written out for the same reason: it is a field, so
             // clearing keeps whatever it holds.
             v.type = C_TIME;
             v.val.time.hour = 1, v.val.time.min = 2, v.val.time.sec = 3;
             v.val.time.micro = 4, v.val.time.timezone = QUORZ_NO_TIMEZONE;
             v.val.time.timezone_minutes = 0;
         }},
        {"duration", [](auto &v) { v.type = C_DURATION, v.val.duration = {1, 2, 3, 4, 5, 6, 7}; }},
        {"enum", [](auto &v) { v.type = C_ENUM_VALUE, v.val.enumvalue = 12; }},
        {"bit32", [](auto &v) { v.type = C_BIT32, v.val.b32 = 9; }},
        {"bit64", [](auto &v) { v.type = C_BIT64, v.val.b64 = 1ULL << 60; }},
        {"objectref", [](auto &v) { v.type = C_OBJECTREF, v.val.hkp = nullptr; }},
        {"oid", [](auto &v) { v.type = C_OID, v.val.oidp = &oid; }},
        {"ipv4prefix",
         [](auto &v) {
             // The address is just a number here. Only equal bytes in both copies matter, so it
             // needs no network byte order.
             v.type = C_IPV4PREFIX, v.val.ipv4prefix.ip.s_addr = 10, v.val.ipv4prefix.len = 8;
         }},
        {"ipv6 and length",
         [](auto &v) {
             v.type = C_IPV6_AND_PLEN;
             std::memset(&v.val.ipv6prefix.ip6, 0x22, 16);
             v.val.ipv6prefix.len = 64;
         }},
        {"decimal64",
         [](auto &v) {
             // With two fraction digits, -125 stands for -1.25.
             v.type = C_DECIMAL64, v.val.d64.value = -125, v.val.d64.fraction_digits = 2;
         }},
        {"identityref",
         [](auto &v) {
             v.type = C_IDENTITYREF, v.val.idref = {100, 11};
         }},
        {"dotted quad",
         [](auto &v) { v.type = C_DQUAD, std::memcpy(v.val.dquad.quad, "\1\2\3\4", 4); }},
        {"noexists", [](auto &v) { v.type = C_NOEXISTS; }},
    };
    for (const Case &c : cases) {
        quorz_value_t stray = made_in(0xa5, c.set), clean = made_in(0, c.set);
        clear_unused_bytes(&stray);
        // Comparing the whole struct rather than its members takes in the padding too; the kind is
        // printed to tell which case failed.
        EXPECT_EQ(std::memcmp(&stray, &clean, sizeof stray), 0) << c.kind;
    }
}

// Clearing has to follow the pointers in a value: list items and the cells of a keypath are
// changed in place, in the storage the caller owns.
TEST(ValueBytes, ListItemsAndKeypathRowsAreClearedToo) {
    quorz_value_t items[2];
    std::memset(items, 0xa5, sizeof items);
    items[0].type = C_UINT16, items[0].val.u16 = 80;
    items[1].type = C_UINT16, items[1].val.u16 = 443;
    // The list points at items itself, so the call below works on that array and not on a copy.
    quorz_value_t list = made_in(0xa5, [&](auto &v) { v.type = C_LIST, v.val.list = {2, items}; });
    clear_unused_bytes(&list);
    quorz_value_t want;
    std::memset(&want, 0, sizeof want);
    want.type = C_UINT16, want.val.u16 = 443;
    // The second item is the one checked, which shows that clearing goes on past the first.
    EXPECT_EQ(std::memcmp(&items[1], &want, sizeof want), 0);
    EXPECT_EQ(list.val.list.ptr, items);

    // Plain operator new gives raw storage with no initialisation, which the next line fills with
    // stray bytes.
    auto *kp = static_cast<quorz_hkeypath_t *>(operator new(sizeof(quorz_hkeypath_t)));
    std::memset(kp, 0xa5, sizeof *kp);
    // Row 0 holds one key and its C_NOEXISTS end mark, and row 1 starts with the mark that ends
    // the path. Everything past these marks is still 0xa5 and has no valid kind.
    kp->len = 1;
    kp->v[0][0].type = C_INT8, kp->v[0][0].val.i8 = 5;
    kp->v[0][1].type = C_NOEXISTS;
    kp->v[1][0].type = C_NOEXISTS;
    quorz_value_t ref = made_in(0xa5, [&](auto &v) { v.type = C_OBJECTREF, v.val.hkp = kp; });
    clear_unused_bytes(&ref);
    std::memset(&want, 0, sizeof want);
    want.type = C_INT8, want.val.i8 = 5;
    EXPECT_EQ(std::memcmp(&kp->v[0][0], &want, sizeof want), 0);
    // An end mark has a kind and no payload, so all its other bytes must be zero. The one checked
    // sits in row 1, the row with index len.
    std::memset(&want, 0, sizeof want);
    want.type = C_NOEXISTS;
    EXPECT_EQ(std::memcmp(&kp->v[1][0], &want, sizeof want), 0);
    operator delete(kp);
}

}  // namespace
