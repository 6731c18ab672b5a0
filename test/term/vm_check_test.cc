// Wire bytes checked by the Erlang VM itself: what the library encodes must
// be what binary_to_term/1 reads as the expected term, and what
// term_to_binary/1 makes must decode into the expected values.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "term/encoder.h"
#include "term/tree.h"
#include "value/value_term.h"

namespace fs = std::filesystem;
using quorz::term::DecodeStatus;
using quorz::term::Encoder;
using quorz::term::Tree;

namespace {

// Shared base for both directions of the check. It gives each test its own scratch directory,
// where one term is one file named after its case with ".bin" added, and runs the Erlang script
// over that directory.
class VmCheck : public ::testing::Test {
protected:
    void SetUp() override {
        quorz_init("vm_check", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal. A failed ASSERT here keeps the test body from running
        // without a directory.
        char tmpl[] = "/tmp/quorz-vm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string &name, const Encoder &enc) {
        std::ofstream out(dir_ / (name + ".bin"), std::ios::binary);
        out.write(enc.data(), static_cast<std::streamsize>(enc.size()));
    }

    // Reads the whole file unformatted, byte by byte, so bytes that happen to be whitespace in a
    // binary term are kept.
    std::vector<uint8_t> read(const std::string &name) {
        std::ifstream in(dir_ / (name + ".bin"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Runs the script in "check" or "make" mode on dir_ and waits for it. Returns its exit status,
    // or -1 when it did not exit normally, so comparing with 0 catches a killed run as well as a
    // reported mismatch.
    int escript(const char *mode) {
        std::string cmd = std::string(QUORZ_ESCRIPT) + " " + QUORZ_VM_TERMS_SCRIPT + " " + mode +
                          " " + dir_.string();
        // std::system returns a wait status and not the exit code itself, hence the unpacking with
        // the WIFEXITED and WEXITSTATUS macros.
        int rv = std::system(cmd.c_str());
        return WIFEXITED(rv) ? WEXITSTATUS(rv) : -1;
    }

    fs::path dir_;
};

// Writes every case to its own file first and starts the VM once at the end. An ASSERT that fails
// on the way leaves the test before the script runs, so the VM does not look at a half-filled
// directory.
TEST_F(VmCheck, EncodedTermsAreWhatTheVmExpects) {
    fixtures::Samples samples;
    for (auto &[name, value] : samples.values) {
        // Each file needs a fresh encoder, because binary_to_term/1 expects a single term with the
        // format's version byte in front of it.
        Encoder enc;
        enc.version();
        ASSERT_TRUE(val_to_term(enc, &value)) << name << ": " << quorz_lasterr();
        write(name, enc);
    }
    {
        Encoder enc;
        enc.version();
        ASSERT_TRUE(quorz_hkeypath_to_term(enc, &samples.kp));
        write("keypath", enc);
    }
    {
        quorz_hkeypath_t empty{};
        empty.len = 0;
        Encoder enc;
        enc.version();
        ASSERT_TRUE(quorz_hkeypath_to_term(enc, &empty));
        write("keypath_empty", enc);
    }
    {
        // Root-first rows with string keys in their path text form.
        quorz_hkeypath_t kp{};
        // Rows are stored leaf first: the root tag 102 is v[2], its child 101 is v[1] and the
        // three keys are v[0]. Root-first output therefore walks from index 2 down to 0.
        kp.len = 3;
        kp.v[2][0] = fixtures::v_tag(C_XMLTAG, 102, 1);
        kp.v[2][1].type = C_NOEXISTS;
        kp.v[1][0] = fixtures::v_tag(C_XMLTAG, 101, 1);
        kp.v[1][1].type = C_NOEXISTS;
        kp.v[0][0] = fixtures::v_str("a b");
        kp.v[0][1] = fixtures::v_buf("plain", 5);
        kp.v[0][2] = fixtures::v_int32(7);
        // C_NOEXISTS ends a row, so three keys need a fourth slot. The row after the last one,
        // v[3], is ended in the same way.
        kp.v[0][3].type = C_NOEXISTS;
        kp.v[3][0].type = C_NOEXISTS;
        Encoder enc;
        enc.version();
        // The rows are written as bare elements, so the caller supplies the list around them. The
        // header's count must equal the number of rows written, which is why the result is
        // compared with 3, and nil() adds the tail that makes it a proper list.
        enc.list_header(3);
        ASSERT_EQ(quorz_hkeypath_rows_to_terms(enc, &kp, 3, true), 3);
        enc.nil();
        write("keypath_rows_root_first", enc);
    }
    struct TagCase {
        const char *name;
        quorz_tag_value_t tv;
    };
    // C_CDBBEGIN and C_TYPED_PTR values are built by hand: the braces zero the whole value, then
    // the type is set, and for cdb also the number 3 in val.i32.
    quorz_tag_value_t cdb{{2, 1}, {}};
    cdb.v.type = C_CDBBEGIN;
    cdb.v.val.i32 = 3;
    quorz_tag_value_t typed{{3, 1}, {}};
    typed.v.type = C_TYPED_PTR;
    // Each case pairs a tag with a value, and its name becomes the file name. The start, stop and
    // delete cases repeat the tag's own numbers in the value. The last case uses numbers above
    // INT32_MAX: read as signed 32-bit integers, 0xFFFFFFFE is -2 and 0xFFFFFFFF is -1.
    std::vector<TagCase> tags = {
        {"tv_start", {{2, 1}, fixtures::v_tag(C_XMLBEGIN, 2, 1)}},
        {"tv_stop", {{2, 1}, fixtures::v_tag(C_XMLEND, 2, 1)}},
        {"tv_leaf", {{3, 1}, fixtures::v_tag(C_XMLTAG, 3, 1)}},
        {"tv_delete", {{2, 1}, fixtures::v_tag(C_XMLBEGINDEL, 2, 1)}},
        {"tv_typed", typed},
        {"tv_cdbbegin", cdb},
        {"tv_bare", {{42, 0}, fixtures::v_buf("x", 1)}},
        {"tv_signed", {{0xFFFFFFFEu, 0xFFFFFFFFu}, fixtures::v_int32(5)}},
    };
    for (auto &c : tags) {
        Encoder enc;
        enc.version();
        ASSERT_TRUE(tag_val_to_term(enc, &c.tv)) << c.name;
        write(c.name, enc);
    }
    {
        quorz_value_t u32{};
        u32.type = C_UINT32;
        u32.val.u32 = 9;
        // A start entry, one leaf and the matching stop entry, encoded in one call as a single
        // term.
        quorz_tag_value_t arr[3] = {{{2, 1}, fixtures::v_tag(C_XMLBEGIN, 2, 1)},
                                    {{3, 1}, u32},
                                    {{2, 1}, fixtures::v_tag(C_XMLEND, 2, 1)}};
        Encoder enc;
        enc.version();
        ASSERT_TRUE(quorz_tag_values_to_term(enc, arr, 3, false));
        write("tv_array", enc);
    }
    {
        quorz_value_t b{};
        b.type = C_BOOL;
        b.val.boolean = 1;
        quorz_value_t vs[3] = {fixtures::v_int32(1), b, fixtures::v_str("z")};
        Encoder enc;
        enc.version();
        ASSERT_TRUE(quorz_values_to_term(enc, vs, 3, true));
        write("values_tuple", enc);
    }
    {
        quorz_value_t u32{};
        u32.type = C_UINT32;
        u32.val.u32 = 5;
        quorz_tag_value_t tv{{3, 1}, fixtures::v_buf("x", 1)};
        // The packs hold pointers only, so u32, tv and samples.kp must stay alive until the loop
        // below is done. names[k] is the file for packs[k], so the two arrays have to keep the
        // same order.
        struct quorz_packable packs[3];
        packs[0].kind = QUORZ_PACK_VALUE;
        packs[0].u.value = &u32;
        packs[1].kind = QUORZ_PACK_HKEYPATH;
        packs[1].u.hkp = &samples.kp;
        packs[2].kind = QUORZ_PACK_TAG_VALUE;
        packs[2].u.tv = &tv;
        const char *names[3] = {"packed_value", "packed_keypath", "packed_tag_value"};
        for (int k = 0; k < 3; ++k) {
            unsigned char *bytes = nullptr;
            size_t len = 0;
            // The packed bytes go to the file exactly as returned, with no enc.version() before
            // them, so this also checks that the packed form is complete by itself. The buffer
            // belongs to the caller and is released with std::free.
            ASSERT_EQ(quorz_pack_term(&packs[k], nullptr, 0, &len, &bytes), 0);
            std::ofstream out(dir_ / (std::string(names[k]) + ".bin"), std::ios::binary);
            out.write(reinterpret_cast<char *>(bytes), static_cast<std::streamsize>(len));
            std::free(bytes);
        }
    }
    EXPECT_EQ(escript("check"), 0);
}

// The opposite direction: the VM writes the files and the library decodes them. The base SetUp has
// to come first, since it creates the directory that the script fills.
class VmMade : public VmCheck {
protected:
    void SetUp() override {
        VmCheck::SetUp();
        ASSERT_EQ(escript("make"), 0);
    }
    // Decodes one VM-made term into a value.
    bool value(const std::string &name, quorz_value_t &v) {
        // A wire-level failure is reported here, while a failed conversion only makes the result
        // false. That lets a test expect a term that parses well but has no matching value. EXPECT
        // is used because ASSERT cannot return from a function with a result.
        auto bytes = read(name);
        EXPECT_EQ(tree_.decode_copy(bytes), DecodeStatus::Ok) << name;
        return quorz_term_to_value(tree_.root(), &v) == 1;
    }
    // A member, so that it outlives value(): tests still read text through v after the local bytes
    // are gone. Each decode reuses it, so check a value before fetching the next one.
    Tree tree_;
};

TEST_F(VmMade, ScalarsDecodeToTheirKinds) {
    quorz_value_t v;
    ASSERT_TRUE(value("int_5", v));
    EXPECT_EQ(v.type, C_INT32);
    EXPECT_EQ(v.val.i32, 5);
    ASSERT_TRUE(value("int_neg", v));
    EXPECT_EQ(v.val.i32, -7);
    ASSERT_TRUE(value("int64_min", v));
    EXPECT_EQ(v.type, C_INT64);
    EXPECT_EQ(v.val.i64, INT64_MIN);
    ASSERT_TRUE(value("uint64_max", v));
    EXPECT_EQ(v.type, C_UINT64);
    EXPECT_EQ(v.val.u64, UINT64_MAX);
    ASSERT_TRUE(value("uint64_small", v));
    EXPECT_EQ(v.val.u64, 5u);
    ASSERT_TRUE(value("uint32_max", v));
    EXPECT_EQ(v.type, C_UINT32);
    EXPECT_EQ(v.val.u32, UINT32_MAX);
    ASSERT_TRUE(value("int8_wide", v));
    EXPECT_EQ(v.type, C_INT8);
    // 300 does not fit in eight bits and only the low byte is kept: 300 - 256 = 44.
    EXPECT_EQ(v.val.i8, static_cast<int8_t>(300 & 0xFF));
    ASSERT_TRUE(value("float", v));
    EXPECT_EQ(v.type, C_DOUBLE);
    EXPECT_EQ(v.val.d, 1.5);
    ASSERT_TRUE(value("atom_foo", v));
    EXPECT_EQ(v.type, C_BUF);
    // The text is built from pointer and size, so the check does not depend on a terminating NUL.
    // Other atoms below become a boolean, C_NOEXISTS or C_DEFAULT instead of a buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v.val.buf.ptr), v.val.buf.size), "foo");
    ASSERT_TRUE(value("atom_true", v));
    EXPECT_EQ(v.type, C_BOOL);
    EXPECT_EQ(v.val.boolean, 1);
    ASSERT_TRUE(value("atom_not_found", v));
    EXPECT_EQ(v.type, C_NOEXISTS);
    ASSERT_TRUE(value("atom_default", v));
    EXPECT_EQ(v.type, C_DEFAULT);
    ASSERT_TRUE(value("binary", v));
    EXPECT_EQ(v.type, C_BUF);
    EXPECT_EQ(v.val.buf.size, 3u);
    ASSERT_TRUE(value("xmltag", v));
    EXPECT_EQ(v.type, C_XMLTAG);
    EXPECT_EQ(v.val.xmltag.ns, 7u);
    EXPECT_EQ(v.val.xmltag.tag, 9u);
    ASSERT_TRUE(value("ipv4", v));
    EXPECT_EQ(v.type, C_IPV4);
    // s_addr is in network byte order, so it is swapped before the comparison. 0x0A010203 is
    // 10.1.2.3.
    EXPECT_EQ(ntohl(v.val.ip.s_addr), 0x0A010203u);
    ASSERT_TRUE(value("ipv6", v));
    struct in6_addr want;
    fixtures::ipv6_sample(want);
    EXPECT_EQ(v.type, C_IPV6);
    EXPECT_EQ(std::memcmp(&v.val.ip6, &want, 16), 0);
    ASSERT_TRUE(value("decimal64", v));
    // The value is a scaled integer: -12345 with 2 fraction digits stands for -123.45.
    EXPECT_EQ(v.val.d64.value, -12345);
    EXPECT_EQ(v.val.d64.fraction_digits, 2);
    ASSERT_TRUE(value("identityref", v));
    EXPECT_EQ(v.val.idref.ns, 11u);
    EXPECT_EQ(v.val.idref.id, 22u);
}

TEST_F(VmMade, CompositeTermsDecode) {
    quorz_value_t v;
    // The VM sends a list of small integers as a byte string.
    ASSERT_TRUE(value("string_list", v));
    // These are ASSERTs because the next line reads ptr[2], which exists only if the value really
    // is a list of three.
    ASSERT_EQ(v.type, C_LIST);
    ASSERT_EQ(v.val.list.size, 3u);
    EXPECT_EQ(v.val.list.ptr[2].val.i32, 3);
    // Lists, object references and oids are released before v is used again, since the next decode
    // overwrites the pointer.
    quorz_release_decoded_value(&v);

    ASSERT_TRUE(value("empty_list", v));
    EXPECT_EQ(v.type, C_LIST);
    EXPECT_EQ(v.val.list.size, 0u);
    quorz_release_decoded_value(&v);

    ASSERT_TRUE(value("qname", v));
    EXPECT_EQ(v.val.qname.prefix.size, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v.val.qname.name.ptr), v.val.qname.name.size),
              "local");
    // A UTF-8 atom arrives as its latin-1 text.
    ASSERT_TRUE(value("qname_utf8", v));
    // The last letter is the single byte E9, giving four bytes in all. In UTF-8 it would take two,
    // C3 A9.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v.val.qname.name.ptr), v.val.qname.name.size),
              "caf\xe9");

    ASSERT_TRUE(value("datetime_notz", v));
    // A missing zone has its own marker, so it can be told apart from an offset of zero.
    EXPECT_EQ(v.val.datetime.timezone, QUORZ_NO_TIMEZONE);
    EXPECT_EQ(v.val.datetime.micro, 123456u);
    ASSERT_TRUE(value("datetime_tz", v));
    EXPECT_EQ(v.val.datetime.timezone, -5);
    EXPECT_EQ(v.val.datetime.timezone_minutes, 30);

    ASSERT_TRUE(value("objectref", v));
    ASSERT_EQ(v.type, C_OBJECTREF);
    EXPECT_EQ(v.val.hkp->len, 4);
    EXPECT_EQ(v.val.hkp->v[3][0].val.xmltag.ns, 1u);
    EXPECT_EQ(v.val.hkp->v[2][0].val.xmltag.ns, 1u);
    EXPECT_EQ(v.val.hkp->v[0][0].val.xmltag.ns, 2u);
    // Row v[1] holds keys, and 8 is the second of them.
    EXPECT_EQ(v.val.hkp->v[1][1].val.i32, 8);
    quorz_release_decoded_value(&v);

    ASSERT_TRUE(value("oid", v));
    ASSERT_EQ(v.type, C_OID);
    EXPECT_EQ(v.val.oidp->len, 2u);
    EXPECT_EQ(v.val.oidp->oid[1], 3u);
    quorz_release_decoded_value(&v);

    // The bytes must still decode as a term, which value() checks itself. It is the conversion
    // that has to refuse them and set quorz_errno.
    EXPECT_FALSE(value("bad_kind", v));
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
}

TEST_F(VmMade, KeypathAndTagValues) {
    auto bytes = read("keypath");
    ASSERT_EQ(tree_.decode_copy(bytes), DecodeStatus::Ok);
    quorz_hkeypath_t kp;
    ASSERT_EQ(quorz_term_to_hkeypath(tree_.root(), &kp), 1);
    quorz_hkeypath_t want = fixtures::sample_keypath();
    // quorz_value_equal compares values, so both keypaths are wrapped as C_OBJECTREF. The wrappers
    // only point at the local structs, and just the decoded kp is released.
    quorz_value_t a{}, b{};
    a.type = b.type = C_OBJECTREF;
    a.val.hkp = &kp;
    b.val.hkp = &want;
    EXPECT_EQ(quorz_value_equal(&a, &b), 1);
    quorz_release_decoded_hkeypath(&kp);

    bytes = read("tag_values");
    ASSERT_EQ(tree_.decode_copy(bytes), DecodeStatus::Ok);
    quorz_tag_value_t tvs[2];
    // The array has room for two entries but the result is 3: as with snprintf, the return value
    // is the full count, and only the entries that fit can be read.
    EXPECT_EQ(quorz_term_to_tag_values(tree_.root(), tvs, 2), 3);
    EXPECT_EQ(tvs[0].v.type, C_XMLBEGIN);
    EXPECT_EQ(tvs[0].v.val.xmltag.tag, 2u);
    EXPECT_EQ(tvs[0].v.val.xmltag.ns, 1u);
    EXPECT_EQ(tvs[1].tag.tag, 3u);
    EXPECT_EQ(tvs[1].v.type, C_BUF);
}

}  // namespace
