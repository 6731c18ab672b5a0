// Arbitrary schema streams: the input is a sequence of frames (a 2-byte
// big-endian length, then an external-format term); the loader reads the
// namespace stream, then the mount maps and the names, each ended by eof
// when the input runs out.
#include <quorz/core.h>
#include <quorz/schema.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "schema/state.h"
#include "term/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        quorz_init("fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_stream = std::fopen("/dev/null", "w");
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    bool maps = data[0] & 1, names = data[0] & 2;
    std::span<const uint8_t> rest(data + 1, size - 1);
    const uint8_t eof[] = {131, 119, 3, 'e', 'o', 'f'};
    quorz::term::Tree tree;
    quorz::schema::NextTerm next = [&](const quorz::term::Term *&term) {
        term = &tree.root();
        std::span<const uint8_t> frame(eof, sizeof eof);
        while (rest.size() >= 2) {
            std::size_t n = static_cast<std::size_t>(rest[0]) << 8 | rest[1];
            if (n > rest.size() - 2) n = rest.size() - 2;
            std::span<const uint8_t> candidate = rest.subspan(2, n);
            rest = rest.subspan(2 + n);
            if (tree.decode_copy(candidate) == quorz::term::DecodeStatus::Ok) return QUORZ_OK;
        }
        rest = {};
        tree.decode_copy(frame);
        return QUORZ_OK;
    };
    quorz::schema::load_from_terms(next, maps, names);
    // Exercise the lookups on whatever was installed.
    quorz_nsinfo *list = nullptr;
    int n = quorz_get_nslist(&list);
    for (int k = 0; k < n; ++k) {
        quorz_cs_node *root = quorz_find_cs_root(list[k].hash);
        if (root) quorz_find_cs_node_child(root, 1, list[k].hash);
    }
    quorz_find_cs_node_path(nullptr, "/a:b/c{x}/d");
    return 0;
}
