// Restricted types: number ranges, string and list lengths, unions and lists
// of schema types, and inheritance through them.
#include "type/type_internal.h"
#include "type_test_util.h"

namespace {

quorz_value_t i32(int32_t n) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = n;
    return v;
}

// Marks a side of a range as having no bound: {open(), i32(1)} covers everything up to 1, {i32(4),
// open()} everything from 4.
quorz_value_t open() {
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return v;
}

// Sets no conversions of its own; quorz_type_inherit runs before the return so that the new type
// can parse and print through its parent. Parent and restriction are held by pointer, so both must
// outlive the type, and later edits to them take effect. The orphan case below relies on a null
// parent being allowed.
quorz_type derived(quorz_type *parent, quorz_validate_fn val, void *opaque) {
    quorz_type t{};
    t.parent = parent;
    t.validate = val;
    t.opaque = opaque;
    quorz_type_inherit(&t);
    return t;
}

TEST(TypeRestrictNumber, BoundsAndFlags) {
    quorz_range r{i32(1), i32(10), QUORZ_RANGE_MIN_INCLUSIVE | QUORZ_RANGE_MAX_INCLUSIVE};
    quorz_number_restriction nr{&r, 1};
    quorz_type t = derived(&quorz_types[C_INT32], quorz_type_validate_number_restriction, &nr);
    for (int n : {1, 5, 10}) {
        quorz_value_t v = i32(n);
        EXPECT_TRUE(t.validate(&t, nullptr, &v)) << n;
    }
    for (int n : {0, 11, -1}) {
        quorz_value_t v = i32(n);
        EXPECT_FALSE(t.validate(&t, nullptr, &v)) << n;
    }
    // The type reaches r through nr, so clearing the flags changes t in place: both bounds become
    // exclusive, 1 and 10 drop out, and 2 and 9 are the outermost values left.
    r.flags = 0;
    for (int n : {1, 10}) {
        quorz_value_t v = i32(n);
        EXPECT_FALSE(t.validate(&t, nullptr, &v)) << n;
    }
    for (int n : {2, 9}) {
        quorz_value_t v = i32(n);
        EXPECT_TRUE(t.validate(&t, nullptr, &v)) << n;
    }
    // Text goes through the parent's conversion and then the ranges.
    ttest::Owned v;
    EXPECT_TRUE(ttest::parse(&t, "5", v));
    EXPECT_FALSE(ttest::parse(&t, "10", v));
    // Printing ignores the ranges: 10 is invalid by now and still has a text.
    EXPECT_EQ(ttest::print(&t, i32(10)), "10");
    // The parent's kind check still applies.
    quorz_value_t other{};
    other.type = C_INT64;
    other.val.i64 = 5;
    EXPECT_FALSE(t.validate(&t, nullptr, &other));
    // No ranges: nothing is valid; no parent: nothing is valid.
    nr.count = 0;
    quorz_value_t five = i32(5);
    EXPECT_FALSE(t.validate(&t, nullptr, &five));
    // The range is put back so that the orphan fails for its missing parent and not for an empty
    // range list.
    nr.count = 1;
    quorz_type orphan = derived(nullptr, quorz_type_validate_number_restriction, &nr);
    EXPECT_FALSE(orphan.validate(&orphan, nullptr, &five));
}

TEST(TypeRestrictNumber, SeveralRangesAndOpenBounds) {
    quorz_value_t lo{}, hi{};
    lo.type = hi.type = C_UINT64;
    lo.val.u64 = 100;
    hi.val.u64 = 200;
    // The ranges are alternatives, and a value needs to fit just one. They cover 0 to 100 and 200
    // upward, so 150 falls into the gap. Each flag is set for the side that has a bound.
    quorz_range r[2] = {{open(), lo, QUORZ_RANGE_MAX_INCLUSIVE},
                        {hi, open(), QUORZ_RANGE_MIN_INCLUSIVE}};
    quorz_number_restriction nr{r, 2};
    quorz_type t = derived(&quorz_types[C_UINT64], quorz_type_validate_number_restriction, &nr);
    ttest::Owned v;
    EXPECT_TRUE(ttest::parse(&t, "0", v));
    quorz_free_value(&v.v);
    EXPECT_TRUE(ttest::parse(&t, "100", v));
    EXPECT_FALSE(ttest::parse(&t, "150", v));
    EXPECT_TRUE(ttest::parse(&t, "18446744073709551615", v));
    // Built-in derived integers.
    EXPECT_FALSE(ttest::canon("positiveInteger", "0").has_value());
    EXPECT_FALSE(ttest::canon("negativeInteger", "0").has_value());
}

TEST(TypeRestrictNumber, DoubleRanges) {
    quorz_value_t lo{}, hi{};
    lo.type = hi.type = C_DOUBLE;
    lo.val.d = -0.5;
    hi.val.d = 0.5;
    // Without the upper flag the range is [-0.5, 0.5). Both bounds are exact in binary, so the
    // text "0.5" parses to precisely the bound.
    quorz_range r{lo, hi, QUORZ_RANGE_MIN_INCLUSIVE};
    quorz_number_restriction nr{&r, 1};
    quorz_type t = derived(&quorz_types[C_DOUBLE], quorz_type_validate_number_restriction, &nr);
    // Shows that the plain type takes 0.5, so its rejection further down comes from the range.
    EXPECT_TRUE(ttest::canon("double", "0.5").has_value());
    ttest::Owned v;
    EXPECT_TRUE(ttest::parse(&t, "-0.5", v));
    EXPECT_FALSE(ttest::parse(&t, "0.5", v));
}

TEST(TypeRestrictString, Lengths) {
    // Length bounds have no flags and both belong to the range, so 2 to 2 means exactly two bytes.
    quorz_length_range r{i32(2), i32(2)};
    quorz_string_restriction sr{&r, 1, nullptr, 0};
    quorz_type t = derived(&quorz_types[C_BUF], quorz_type_validate_string_restriction, &sr);
    quorz_value_t s{};
    s.type = C_STR;
    // A C_STR value carries no size, so its length comes from the terminating NUL, while the C_BUF
    // value below states its size.
    s.val.s = const_cast<char *>("ab");
    EXPECT_TRUE(t.validate(&t, nullptr, &s));
    s.val.s = const_cast<char *>("abc");
    EXPECT_FALSE(t.validate(&t, nullptr, &s));
    quorz_value_t b{};
    b.type = C_BUF;
    b.val.buf = {2, reinterpret_cast<unsigned char *>(const_cast<char *>("xy"))};
    EXPECT_TRUE(t.validate(&t, nullptr, &b));
    quorz_value_t n = i32(2);
    EXPECT_FALSE(t.validate(&t, nullptr, &n));
    ttest::Owned v;
    EXPECT_TRUE(ttest::parse(&t, "ab", v));
    EXPECT_FALSE(ttest::parse(&t, "a", v));
    // Open upper bound, several ranges.
    quorz_length_range rs[2] = {{open(), i32(1)}, {i32(4), open()}};
    quorz_string_restriction two{rs, 2, nullptr, 0};
    quorz_type u = derived(&quorz_types[C_BUF], quorz_type_validate_string_restriction, &two);
    ttest::Owned w;
    EXPECT_TRUE(ttest::parse(&u, "", w));
    quorz_free_value(&w.v);
    EXPECT_FALSE(ttest::parse(&u, "abc", w));
    EXPECT_TRUE(ttest::parse(&u, std::string(5000, 'x'), w));
}

TEST(TypeRestrictList, SchemaListOfRestrictedItems) {
    // A leaf-list type of int8 values in [0, 9], at most two items.
    quorz_range r{i32(0), i32(9), QUORZ_RANGE_MIN_INCLUSIVE | QUORZ_RANGE_MAX_INCLUSIVE};
    // The bounds start as int32 just to fill the braces. They are retagged and stored again so
    // that their kind matches the int8 values they are compared with.
    r.min.type = r.max.type = C_INT8;
    r.min.val.i8 = 0;
    r.max.val.i8 = 9;
    quorz_number_restriction nr{&r, 1};
    quorz_type digit = derived(&quorz_types[C_INT8], quorz_type_validate_number_restriction, &nr);
    quorz_list_type cell{&digit};
    // With no parent to inherit from, the list gets its three functions by hand, and its item type
    // through cell.
    quorz_type list{};
    list.text_to_value = quorz_list_text_to_value;
    list.value_to_text = quorz_list_value_to_text;
    list.validate = quorz_list_validate;
    list.opaque = &cell;
    quorz_length_range len{open(), i32(2)};
    quorz_list_restriction lr{&len, 1};
    // The opaque pointer of short_list holds the length restriction, so the inherited list
    // functions have to find the item type through the parent.
    quorz_type short_list = derived(&list, quorz_type_validate_list_restriction, &lr);

    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(&short_list, " 1\t 9 ", v));
    ASSERT_EQ(v.v.type, C_LIST);
    ASSERT_EQ(v.v.val.list.size, 2u);
    EXPECT_EQ(v.v.val.list.ptr[1].val.i8, 9);
    EXPECT_EQ(ttest::print(&short_list, v.v), "1 9");
    EXPECT_TRUE(ttest::truncates_like_snprintf(&short_list, v.v));
    ttest::Owned w;
    EXPECT_FALSE(ttest::parse(&short_list, "1 2 3", w));
    EXPECT_FALSE(ttest::parse(&list, "1 10", w));  // the item is out of range
    EXPECT_TRUE(ttest::parse(&list, "1 2 3", w));
    // A non-list value is invalid for the restriction with ranges.
    quorz_value_t n = i32(1);
    EXPECT_FALSE(short_list.validate(&short_list, nullptr, &n));
    // An item of another kind does not print.
    quorz_value_t items[2] = {i32(1), i32(2)};
    quorz_value_t bad{};
    bad.type = C_LIST;
    bad.val.list = {2, items};
    EXPECT_EQ(quorz_val2str(&list, &bad, nullptr, 0), -1);
    EXPECT_FALSE(list.validate(&list, nullptr, &bad));
}

TEST(TypeRestrictUnion, SchemaUnion) {
    quorz_enum_entry e[] = {{const_cast<char *>("auto"), 4, 0}};
    quorz_enum_type info{e, 1};
    quorz_type en{};
    en.text_to_value = quorz_enum_text_to_value;
    en.value_to_text = quorz_enum_value_to_text;
    en.validate = quorz_enum_validate;
    en.opaque = &info;
    // "auto" is no number and "80" no enum name, so each text has one possible member. The parsed
    // value carries that member's kind, C_ENUM_VALUE or C_UINT16, with nothing to mark the union.
    quorz_type *members[] = {&en, &quorz_types[C_UINT16]};
    quorz_union_type u{members, 2};
    quorz_type t{};
    t.text_to_value = quorz_union_text_to_value;
    t.value_to_text = quorz_union_value_to_text;
    t.validate = quorz_union_validate;
    t.opaque = &u;
    ttest::Owned a, b, c;
    ASSERT_TRUE(ttest::parse(&t, "auto", a));
    EXPECT_EQ(a.v.type, C_ENUM_VALUE);
    EXPECT_STREQ(quorz_val2str_const(&t, &a.v), "auto");
    ASSERT_TRUE(ttest::parse(&t, "80", b));
    EXPECT_EQ(b.v.type, C_UINT16);
    EXPECT_EQ(ttest::print(&t, b.v), "80");
    EXPECT_FALSE(ttest::parse(&t, "70000", c));
    EXPECT_TRUE(t.validate(&t, nullptr, &b.v));
    // int32 is the kind of neither member, so the value fails although 1 would fit a uint16.
    quorz_value_t n = i32(1);
    EXPECT_FALSE(t.validate(&t, nullptr, &n));
}

// These tables are addressed by position, so inserting or moving an entry shifts the numbers after
// it. The pinned slots make such a change fail here.
TEST(TypeRestrict, SchemaFileNumbering) {
    EXPECT_EQ(quorz_schema_validate_fns[0], quorz_bits_validate);
    EXPECT_EQ(quorz_schema_validate_fns[9], quorz_type_validate_display_hint);
    EXPECT_EQ(quorz_schema_text_to_value_fns[2], quorz_enum_text_to_value);
    EXPECT_EQ(quorz_schema_value_to_text_fns[6], quorz_display_hint_value_to_text);
}

}  // namespace
