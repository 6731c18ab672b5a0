// Arbitrary bytes into frame decoding and every value decoder, and into
// unpacking. The first byte picks what the rest is offered to.
#include <quorz/core.h>

#include <cstdint>
#include <cstdio>

#include "term/encoder.h"
#include "term/printer.h"
#include "term/tree.h"
#include "value/value_term.h"

using namespace quorz::term;

namespace {

// Offers one term to each decoder whatever its shape, so a refusal is an ordinary outcome. Only
// what a decoder reports as filled in is released.
void decode_all(const Term &t) {
    quorz_value_t v;
    if (quorz_term_to_value(t, &v)) quorz_release_decoded_value(&v);
    quorz_hkeypath_t kp;
    if (quorz_term_to_hkeypath(t, &kp)) quorz_release_decoded_hkeypath(&kp);
    quorz_tag_value_t tvs[8];
    int n = quorz_term_to_tag_values(t, tvs, 8);
    // The count may be negative or above the array size, so both limits are needed before indexing
    // tvs.
    for (int k = 0; k < n && k < 8; ++k) quorz_release_decoded_value(&tvs[k].v);
    quorz_value_t vs[8];
    n = quorz_term_to_values(t, vs, 8);
    for (int k = 0; k < n && k < 8; ++k) quorz_release_decoded_value(&vs[k]);
    quorz_tag_value_t one;
    if (quorz_term_to_tag_value(t, &one, true)) quorz_release_decoded_value(&one.v);
    char text[256];
    print_term(t, text, sizeof text);
    // The encoded copy is not compared with the input; encoding is exercised for its own sake.
    Encoder again;
    again.term(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        quorz_init("fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_stream = std::fopen("/dev/null", "w");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1) {
        struct quorz_unpacked u;
        quorz_unpack_term(&u, rest.data(), rest.size());
        // Called whether or not unpacking succeeded, so it also covers a structure left by a
        // failed unpack.
        quorz_unpacked_free(&u);
        return 0;
    }
    Tree tree;
    // Bit 1 controls the second argument: first byte 0 passes true, 2 passes false. The root is
    // used only after Ok.
    if (tree.decode_copy(rest, (data[0] & 2) == 0) == DecodeStatus::Ok) decode_all(tree.root());
    return 0;
}
