// Packing a value, keypath or tag/value element into self-contained bytes
// ({Kind, Term} in the external format) and unpacking them again.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/diag.h"
#include "term/tree.h"
#include "value/value_term.h"

using quorz::term::DecodeStatus;
using quorz::term::Tree;

// Encodes the whole {Kind, Term} tuple before looking at buf, since the size is known only then.
// Returns 0 on success, -1 on failure, or the size needed as a positive number when bufsize is too
// small, in which case neither buf nor *len is written. With a null buf the bytes go into a malloc
// block handed out through allocated, to be released with free().
int quorz_pack_term(const struct quorz_packable *p, unsigned char *buf, size_t bufsize, size_t *len,
                    unsigned char **allocated) {
    if (quorz_check_init() != QUORZ_OK) return -1;
    if (!p) return -1;
    Encoder enc;
    enc.version();
    enc.tuple_header(2);
    enc.int64(p->kind);
    bool converted = false;
    // Each case tests its union pointer first, so a null payload, like an unknown kind, leaves
    // converted false and ends in -1.
    switch (p->kind) {
        case QUORZ_PACK_VALUE:
            converted = p->u.value && val_to_term(enc, p->u.value);
            break;
        case QUORZ_PACK_HKEYPATH:
            converted = p->u.hkp && quorz_hkeypath_to_term(enc, p->u.hkp);
            break;
        case QUORZ_PACK_TAG_VALUE:
            converted = p->u.tv && tag_val_to_term(enc, p->u.tv);
            break;
        default:
            break;
    }
    if (!converted || !enc.ok()) return -1;
    std::size_t n = enc.size();
    if (!buf) {
        auto *block = static_cast<unsigned char *>(std::malloc(n));
        if (!block) return -1;
        std::memcpy(block, enc.data(), n);
        if (allocated) *allocated = block;
        if (len) *len = n;
        return 0;
    }
    if (bufsize < n) return static_cast<int>(n);
    std::memcpy(buf, enc.data(), n);
    if (len) *len = n;
    return 0;
}

int quorz_unpack_term(struct quorz_unpacked *u, const unsigned char *bytes, size_t len) {
    if (!u) return -1;
    // Cleared before the first failure return below, so that quorz_unpacked_free can be called on
    // u whatever the result.
    u->kind = 0;
    u->term = nullptr;
    if (quorz_check_init() != QUORZ_OK) return -1;
    if (!bytes) return -1;
    void *raw = quorz::mem::allocate(sizeof(Tree));
    if (!raw) {
        quorz_set_errno(QUORZ_ERR_MALLOC);
        return -1;
    }
    auto *tree = new (raw) Tree;
    // Stored before decoding: from here on the tree belongs to u, and the failure returns below
    // leave it for quorz_unpacked_free.
    u->term = tree;
    DecodeStatus st = tree->decode_copy({bytes, len});
    if (st == DecodeStatus::NoMemory) {
        quorz_set_errno(QUORZ_ERR_MALLOC);
        return -1;
    }
    if (st != DecodeStatus::Ok) {
        quorz_internal_error("Internal error, cannot decode packed term");
        return -1;
    }
    const Term &t = tree->root();
    if (!t.is_tuple(2) || !t[0].is_int()) {
        quorz_internal_error("Internal error, bad packed term");
        return -1;
    }
    int64_t kind = 0;
    t[0].as_i64(kind);
    bool decoded = false;
    switch (kind) {
        case QUORZ_PACK_VALUE:
            decoded = quorz_term_to_value(t[1], &u->u.value) == 1;
            break;
        case QUORZ_PACK_HKEYPATH:
            decoded = quorz_term_to_hkeypath(t[1], &u->u.hkp) == 1;
            break;
        case QUORZ_PACK_TAG_VALUE:
            decoded = quorz_term_to_tag_value(t[1], &u->u.tv, true) != nullptr;
            break;
        default:
            quorz_internal_error("Internal error, bad packed kind %lld",
                                 static_cast<long long>(kind));
            break;
    }
    if (!decoded) return -1;
    // Set last. A decoder that fails has already released its own allocations, so kind stays 0 and
    // only the tree is left to free.
    u->kind = static_cast<int>(kind);
    return 0;
}

void quorz_unpacked_free(struct quorz_unpacked *u) {
    if (!u) return;
    // The contents borrow their bytes from the kept term: release only what
    // the decoder allocated, then the term.
    switch (u->kind) {
        case QUORZ_PACK_VALUE:
            quorz_release_decoded_value(&u->u.value);
            break;
        case QUORZ_PACK_HKEYPATH:
            quorz_release_decoded_hkeypath(&u->u.hkp);
            break;
        case QUORZ_PACK_TAG_VALUE:
            quorz_release_decoded_value(&u->u.tv.v);
            break;
        default:
            break;
    }
    if (u->term) {
        auto *tree = static_cast<Tree *>(u->term);
        // The tree was built with placement new in memory from quorz::mem::allocate, so its
        // destructor is run by hand before that memory is given back.
        tree->~Tree();
        quorz::mem::release(tree);
    }
    // With both fields cleared, a second call on the same u finds no term to release.
    u->term = nullptr;
    u->kind = 0;
}
