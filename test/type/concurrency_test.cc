// Conversions from several threads at once: the table is read-only after its
// setup, errors are per thread, and the QName lookups may be swapped while
// conversions run.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "type/type_internal.h"
#include "type_test_util.h"

namespace {

const char *prefix_to_uri(const char *p, std::size_t n) {
    return std::string_view(p, n) == "ex" ? "urn:ex" : nullptr;
}
const char *uri_to_prefix(const char *u, std::size_t n) {
    return std::string_view(u, n) == "urn:ex" ? "ex" : nullptr;
}
uint32_t str2hash(const char *name) {
    return std::string_view(name) == "lo" ? 1 : 0;
}

TEST(TypeConcurrency, ParallelConversions) {
    static const quorz_type_schema_lookup lookup = {prefix_to_uri, uri_to_prefix, str2hash};
    quorz_init("type_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            // Repeating the table setup races with nothing.
            if (t == 0) quorz_init_types();
            for (int i = 0; i < 2000; ++i) {
                const char *ok[][2] = {{"int32", "-5"},
                                       {"dateTime", "2024-02-29T24:00:00Z"},
                                       {"inetAddress", "::1"},
                                       {"NMTOKENS", "a b"},
                                       {"binary", "QQ=="}};
                const auto &c = ok[(i + t) % 5];
                quorz_type *type = quorz_find_type(c[0]);
                quorz_value_t v;
                if (quorz_str2val(type, c[1], &v) != QUORZ_OK || quorz_errno != 0) ++failures;
                char buf[64];
                if (quorz_val2str(type, &v, buf, sizeof buf) < 0) ++failures;
                quorz_free_value(&v);
                // A rejected text leaves this thread's own error.
                if (quorz_str2val(quorz_find_type("int8"), "999", &v) != QUORZ_ERR ||
                    quorz_errno != QUORZ_ERR_BADTYPE ||
                    std::string(quorz_lasterr()) != "Invalid string for type")
                    ++failures;
                // QName conversions race with installing and removing the lookups.
                if (t == 1) quorz_type_set_schema_lookup(i % 2 ? &lookup : nullptr);
                if (quorz_str2val(quorz_find_type("QName"), "ex:lo", &v) == QUORZ_OK)
                    quorz_free_value(&v);
            }
        });
    }
    go = true;
    for (auto &th : threads) th.join();
    quorz_type_set_schema_lookup(nullptr);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
