// Shared pieces of the instance-identifier tests: the fixture that loads the
// test schema once per test program, and keypath helpers.
#pragma once

#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/instance_id.h>
#include <quorz/schema.h>
#include <quorz/type.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "iid_schema.h"

namespace iid {

class InstanceId : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        quiet_ = std::fopen("/dev/null", "w");
        quorz_debug_stream = quiet_;
        ASSERT_EQ(load_test_schema(), QUORZ_OK) << quorz_lasterr();
    }
    static void TearDownTestSuite() {
        quorz_free_schemas();
        quorz_debug_stream = nullptr;
        if (quiet_) std::fclose(quiet_);
        quiet_ = nullptr;
    }
    static inline FILE *quiet_ = nullptr;
};

struct FreeKeypath {
    void operator()(quorz_hkeypath_t *kp) const { quorz_free_hkeypath(kp); }
};
using KeyPath = std::unique_ptr<quorz_hkeypath_t, FreeKeypath>;

// Parses a copy of text.
inline KeyPath parse(std::string text, const quorz_cs_node *start = nullptr, int *rows = nullptr) {
    return KeyPath(quorz_instance_id_to_hkeypath(text.data(), start, rows));
}

inline quorz_value_t tag(uint32_t t, uint32_t ns = T) {
    quorz_value_t v{};
    v.type = C_XMLTAG;
    v.val.xmltag.tag = t;
    v.val.xmltag.ns = ns;
    return v;
}

// A C_BUF borrowing text (not to be freed).
inline quorz_value_t buf(const std::string &text) {
    quorz_value_t v{};
    v.type = C_BUF;
    v.val.buf.size = static_cast<uint32_t>(text.size());
    v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()));
    return v;
}

template <typename T>
quorz_value_t number(uint32_t kind, T n) {
    quorz_value_t v{};
    v.type = kind;
    switch (kind) {
        case C_INT32:
            v.val.i32 = static_cast<int32_t>(n);
            break;
        case C_INT64:
            v.val.i64 = static_cast<int64_t>(n);
            break;
        case C_UINT16:
            v.val.u16 = static_cast<uint16_t>(n);
            break;
        default:
            v.val.u64 = static_cast<uint64_t>(n);
            break;
    }
    return v;
}

// A keypath whose values are borrowed (released with delete, values not
// freed). Rows are given top first.
inline std::unique_ptr<quorz_hkeypath_t> make_kp(
    const std::vector<std::vector<quorz_value_t>> &top_down) {
    auto kp = std::make_unique<quorz_hkeypath_t>();
    std::memset(kp.get(), 0, sizeof *kp);
    kp->len = static_cast<int32_t>(top_down.size());
    for (std::size_t i = 0; i < top_down.size(); ++i) {
        quorz_value_t *row = kp->v[top_down.size() - 1 - i];
        std::size_t n = 0;
        for (const quorz_value_t &v : top_down[i]) row[n++] = v;
        if (n < MAXKEYLEN) row[n].type = C_NOEXISTS;
    }
    if (kp->len < MAXDEPTH) kp->v[kp->len][0].type = C_NOEXISTS;
    return kp;
}

inline quorz_type *objref_type() {
    return quorz_find_type("instance-identifier");
}

// The text form of kp through the public conversion; -1 on failure.
inline int text_form(const quorz_hkeypath_t *kp, std::string &out, int size = 4096) {
    quorz_value_t v{};
    v.type = C_OBJECTREF;
    v.val.hkp = const_cast<quorz_hkeypath_t *>(kp);
    std::vector<char> b(size > 0 ? static_cast<std::size_t>(size) : 1, '#');
    int n = quorz_val2str(objref_type(), &v, b.data(), size);
    out.assign(n >= 0 && size > 0 ? b.data() : "");
    return n;
}

}  // namespace iid
