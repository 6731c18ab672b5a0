// Feeds arbitrary text to the instance-identifier parser against the fixed
// test schema (loaded once from an in-process fake daemon): as an absolute
// text through type entry 34, and as a text relative to t:root. Every
// accepted absolute text must yield a well-formed keypath whose text form
// honours snprintf truncation and parses back to an equal keypath.
#include <quorz/core.h>
#include <quorz/instance_id.h>
#include <quorz/schema.h>
#include <quorz/type.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iid_schema.h"

namespace {

#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

const quorz_cs_node *g_root = nullptr;

// Checks the row shapes (a tag row is C_XMLTAG then C_NOEXISTS; a key row
// holds no tag or placeholder) and tells whether a row has the tag 0 of a
// wildcard node, whose text form cannot be printed.
bool check_rows(const quorz_hkeypath_t *kp) {
    CHECK(kp->len >= 1 && kp->len <= MAXDEPTH);
    if (kp->len < MAXDEPTH) CHECK(kp->v[kp->len][0].type == C_NOEXISTS);
    bool wildcard = false;
    for (int i = 0; i < kp->len; ++i) {
        const quorz_value_t *row = kp->v[i];
        CHECK(row[0].type != C_NOEXISTS && row[0].type != C_DEFAULT);
        if (row[0].type == C_XMLTAG) {
            CHECK(row[1].type == C_NOEXISTS);
            wildcard = wildcard || row[0].val.xmltag.tag == 0;
            continue;
        }
        for (int k = 1; k < MAXKEYLEN && row[k].type != C_NOEXISTS; ++k)
            CHECK(row[k].type != C_XMLTAG && row[k].type != C_DEFAULT);
    }
    CHECK(kp->v[kp->len - 1][0].type == C_XMLTAG);
    return wildcard;
}

void check_round_trip(quorz_type *t, quorz_value_t *v, std::size_t cut) {
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    int n = t->value_to_text(t, &ctx, v, nullptr, 0, nullptr);
    CHECK(n > 0);
    CHECK(ctx.errstr == nullptr);
    std::vector<char> full(static_cast<std::size_t>(n) + 1, '#');
    CHECK(t->value_to_text(t, &ctx, v, full.data(), full.size(), nullptr) == n);
    CHECK(full[static_cast<std::size_t>(n)] == '\0');
    // A short buffer gets the same text cut, NUL-terminated.
    std::size_t size = cut % (static_cast<std::size_t>(n) + 1);
    std::vector<char> part(size + 1, '#');
    CHECK(t->value_to_text(t, &ctx, v, part.data(), size, nullptr) == n);
    if (size > 0) {
        CHECK(std::memcmp(part.data(), full.data(), size - 1) == 0);
        CHECK(part[size - 1] == '\0');
    }
    CHECK(part[size] == '#');

    quorz_value_t back;
    std::memset(&back, 0, sizeof back);
    CHECK(t->text_to_value(t, &ctx, full.data(), static_cast<std::size_t>(n), &back) == 1);
    CHECK(quorz_value_equal(v, &back) == 1);
    quorz_free_value(&back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    quorz_debug_stream = std::fopen("/dev/null", "w");
    if (iid::load_test_schema() != QUORZ_OK) {
        std::fprintf(stderr, "cannot load the test schema: %s\n", quorz_lasterr());
        std::abort();
    }
    g_root = quorz_find_cs_node_path(nullptr, "/t:root");
    if (!g_root) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    quorz_type *t = &quorz_types[C_OBJECTREF];
    const char *text = reinterpret_cast<const char *>(data);

    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    quorz_value_t v;
    std::memset(&v, 0, sizeof v);
    if (t->text_to_value(t, &ctx, text, size, &v)) {
        CHECK(v.type == C_OBJECTREF && v.val.hkp);
        if (!check_rows(v.val.hkp)) check_round_trip(t, &v, size * 7 + 3);
        quorz_free_value(&v);
    } else {
        CHECK(quorz_errno != 0);
    }
    CHECK(ctx.errstr == nullptr);

    // The same bytes below t:root, through the NUL-terminated entry.
    std::string copy(text, size);
    int rows = size > 0 ? data[0] % 4 : 0;
    const int before = rows;
    quorz_hkeypath_t *kp = quorz_instance_id_to_hkeypath(copy.data(), g_root, &rows);
    if (kp) {
        check_rows(kp);
        CHECK(rows == before + kp->len && rows <= MAXDEPTH);
        quorz_free_hkeypath(kp);
    }
    return 0;
}
