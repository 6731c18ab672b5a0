// Making a value decoded from a reply own the bytes it points to.
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "value/value_term.h"

namespace {

// A new NUL-terminated copy of a buffer, or false (DEBUG line) when out of
// memory.
bool copy_buf(struct quorz_buf &b) {
    auto *copy = static_cast<unsigned char *>(quorz::mem::allocate(std::size_t{b.size} + 1));
    if (!copy) {
        quorz_dbg(QUORZ_LOG_DEBUG, "failed to malloc() %d bytes", static_cast<int>(b.size) + 1);
        quorz_set_errno(QUORZ_ERR_MALLOC);
        return false;
    }
    if (b.size) std::memcpy(copy, b.ptr, b.size);
    copy[b.size] = 0;
    b.ptr = copy;
    return true;
}

void release_keys(quorz_hkeypath_t *kp, int from_row, int from_key);

}  // namespace

// On failure the value is released as a whole (what it owned, and what the
// decoder allocated) and left as C_NOEXISTS.
int quorz_value_dup_bufs(quorz_value_t *v) {
    if (!quorz_kind_points(v->type)) return 0;
    switch (v->type) {
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            if (copy_buf(v->val.buf)) return 0;
            v->type = C_NOEXISTS;
            return -1;
        case C_QNAME: {
            auto &q = v->val.qname;
            if (q.prefix.size != 0 && !copy_buf(q.prefix)) {
                v->type = C_NOEXISTS;
                return -1;
            }
            if (!copy_buf(q.name)) {
                if (q.prefix.size != 0) quorz::mem::release(q.prefix.ptr);
                v->type = C_NOEXISTS;
                return -1;
            }
            return 0;
        }
        case C_LIST: {
            auto &l = v->val.list;
            for (uint32_t k = 0; k < l.size; ++k) {
                if (quorz_value_dup_bufs(&l.ptr[k]) != 0) {
                    for (uint32_t j = 0; j < k; ++j) quorz_free_value(&l.ptr[j]);
                    for (uint32_t j = k + 1; j < l.size; ++j)
                        quorz_release_decoded_value(&l.ptr[j]);
                    quorz::mem::release(l.ptr);
                    v->type = C_NOEXISTS;
                    return -1;
                }
            }
            return 0;
        }
        case C_OBJECTREF: {
            quorz_hkeypath_t *kp = v->val.hkp;
            for (int r = 0; r < kp->len && r < MAXDEPTH; ++r) {
                quorz_value_t *row = kp->v[r];
                if (row[0].type == C_XMLTAG) continue;
                for (int k = 0; k < MAXKEYLEN && row[k].type != C_NOEXISTS; ++k) {
                    if (quorz_value_dup_bufs(&row[k]) != 0) {
                        release_keys(kp, r, k);
                        quorz::mem::release(kp);
                        v->type = C_NOEXISTS;
                        return -1;
                    }
                }
            }
            return 0;
        }
        default:
            return 0;
    }
}

namespace {

// After key (row, key) failed (and released itself): keys before it own
// their bytes, keys after it still borrow.
void release_keys(quorz_hkeypath_t *kp, int row, int key) {
    for (int r = 0; r < kp->len && r < MAXDEPTH; ++r) {
        quorz_value_t *vals = kp->v[r];
        if (vals[0].type == C_XMLTAG) continue;
        for (int k = 0; k < MAXKEYLEN && vals[k].type != C_NOEXISTS; ++k) {
            if (r < row || (r == row && k < key)) {
                quorz_free_value(&vals[k]);
            } else if (r > row || k > key) {
                quorz_release_decoded_value(&vals[k]);
            }
        }
    }
}

}  // namespace
