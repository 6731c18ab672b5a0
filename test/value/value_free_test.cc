// Releasing values and keypaths: what is freed, what is left alone, and the
// state a value is left in. Leaks and wrong frees are caught by the sanitizers.
#include <gtest/gtest.h>
#include <quorz/value.h>

#include <cstdlib>

#include "value_builders.h"

namespace {

using namespace qtest;

TEST(ValueFree, OwningKindsBecomeEmptyAndFreeingAgainDoesNothing) {
    for (quorz_value_t v : rich_values()) {
        SCOPED_TRACE(v.type);
        EXPECT_EQ(quorz_free_value(&v), &v);
        EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));
        EXPECT_EQ(quorz_free_value(&v), &v);
        EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));
    }
}

TEST(ValueFree, KindsWithoutOwnedMemoryAreLeftUnchanged) {
    static char text[] = "builder's own text";
    int storage = 0;
    quorz_value_t typed{};
    typed.type = C_TYPED_PTR;
    typed.val.typed.kind = C_INT32;
    typed.val.typed.ptr = &storage;
    quorz_value_t cases[] = {str(text),
                             i32(-5),
                             i32(7, C_UINT32),
                             tag(3, 4),
                             typed,
                             tag(5, 6, C_XMLBEGIN),
                             i32(0, C_DEFAULT),
                             i32(9, 3 /* no kind */)};
    for (quorz_value_t &v : cases) {
        quorz_value_t before = v;
        EXPECT_EQ(quorz_free_value(&v), &v);
        EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << "kind " << before.type;
    }
}

TEST(ValueFree, DestroyFreesLibraryText) {
    quorz_value_t v = owned_str("allocated");
    quorz_free_value(&v);  // builder-owned as far as free_value knows: untouched
    ASSERT_EQ(v.type, static_cast<uint32_t>(C_STR));
    ASSERT_STREQ(v.val.s, "allocated");
    quorz_value_destroy(&v);  // LSan reports the text if this does not free it
    EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));
    quorz_value_destroy(&v);  // already empty
}

TEST(ValueFree, QnameWithoutPrefixFreesOnlyTheName) {
    quorz_value_t v = qname("", "name");
    // A size-0 prefix must not be freed whatever its pointer holds: freeing
    // this static text would be reported by AddressSanitizer.
    static unsigned char not_heap[] = "x";
    v.val.qname.prefix.ptr = not_heap;
    quorz_free_value(&v);
    EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));
}

TEST(ValueFree, ListFreesNestedPayloads) {
    quorz_value_t v = list({buf("one"), list({buf("two"), qname("p", "three")}), oid({1, 2, 3})});
    quorz_free_value(&v);
    EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));
}

// Row 0 is full (MAXKEYLEN keys, no end marker); row 1 follows it directly in
// memory. A reader that went past MAXKEYLEN would free row 1's key twice.
std::vector<Row> full_row_path() {
    Row full;
    for (int i = 0; i < MAXKEYLEN; ++i) full.push_back(buf(std::string(1, char('a' + i))));
    return {full, {buf("next-row")}, {tag(1, 2)}};
}

TEST(ValueFree, FullKeyRowStopsAfterMaxKeyLen) {
    quorz_value_t v = objectref(full_row_path());
    quorz_free_value(&v);
    EXPECT_EQ(v.type, static_cast<uint32_t>(C_NOEXISTS));

    quorz_hkeypath_t *kp = keypath(full_row_path());
    quorz_free_hkeypath(kp);
}

TEST(ValueFree, KeypathValuesFreedInPlace) {
    quorz_hkeypath_t kp;
    fill_keypath(&kp, {{tag(1, 2)}, {buf("k"), qname("a", "b")}, {tag(3, 2)}});
    quorz_free_hkeypath_values(&kp);
    EXPECT_EQ(kp.v[1][0].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(kp.v[1][1].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(kp.v[0][0].type, static_cast<uint32_t>(C_XMLTAG));
}

TEST(ValueFree, DeleteReleasesRecordAndNestedText) {
    auto *v = static_cast<quorz_value_t *>(std::malloc(sizeof(quorz_value_t)));
    *v = list({owned_str("nested text"), buf("b")});
    quorz_value_delete(v);  // LSan: record, array, text and buffer all released
    quorz_value_delete(nullptr);
}

}  // namespace
