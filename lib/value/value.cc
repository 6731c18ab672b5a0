// Releasing and deep-copying values and keypaths. Memory handed out comes
// from quorz_malloc and is released with free(); a copy made with a caller's
// allocator is undone with the caller's release function.
#include <quorz/core.h>
#include <quorz/value.h>

#include <cstdlib>
#include <cstring>

#include "value/value_term.h"

namespace {

using Alloc = void *(*)(size_t);
using Release = void (*)(void *);

// Number of values in a keypath row before its end: the first C_NOEXISTS, or
// MAXKEYLEN when the row is full.
int row_length(const quorz_value_t *row) {
    int k = 0;
    while (k < MAXKEYLEN && row[k].type != C_NOEXISTS) ++k;
    return k;
}

// The number of rows a keypath really has in use, kept inside the record.
int rows_in_use(const quorz_hkeypath_t *kp) {
    if (kp->len < 0) return 0;
    return kp->len > MAXDEPTH ? MAXDEPTH : kp->len;
}

void release_owned(quorz_value_t *v, Release release, bool free_text);

// Releases what every value of rows 0 .. len-1 owns.
void release_rows(quorz_hkeypath_t *kp, Release release, bool free_text) {
    int rows = rows_in_use(kp);
    for (int i = 0; i < rows; ++i) {
        int k = row_length(kp->v[i]);
        for (int j = 0; j < k; ++j) release_owned(&kp->v[i][j], release, free_text);
    }
}

// Releases the memory the payload of *v owns with `release` and makes the
// value C_NOEXISTS. C_STR text is released only when free_text is set (text
// the library itself allocated); otherwise C_STR values stay as they are.
// Kinds without owned memory are left unchanged.
void release_owned(quorz_value_t *v, Release release, bool free_text) {
    switch (v->type) {
        case C_STR:
            if (!free_text) return;
            release(v->val.s);
            v->val.s = nullptr;
            break;
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            release(v->val.buf.ptr);
            v->val.buf.ptr = nullptr;
            v->val.buf.size = 0;
            break;
        case C_QNAME:
            if (v->val.qname.prefix.size != 0) release(v->val.qname.prefix.ptr);
            release(v->val.qname.name.ptr);
            v->val.qname = {};
            break;
        case C_LIST:
            if (v->val.list.ptr) {
                for (uint32_t i = 0; i < v->val.list.size; ++i) {
                    release_owned(&v->val.list.ptr[i], release, free_text);
                }
            }
            release(v->val.list.ptr);
            v->val.list = {};
            break;
        case C_OBJECTREF:
            if (v->val.hkp) {
                release_rows(v->val.hkp, release, free_text);
                release(v->val.hkp);
            }
            v->val.hkp = nullptr;
            break;
        case C_OID:
            release(v->val.oidp);
            v->val.oidp = nullptr;
            break;
        default:
            return;
    }
    v->type = C_NOEXISTS;
}

// A copy of `size` bytes followed by a NUL, or nullptr when allocation fails.
unsigned char *copy_bytes(const unsigned char *src, uint32_t size, Alloc alloc) {
    auto *p = static_cast<unsigned char *>(alloc(static_cast<size_t>(size) + 1));
    if (!p) return nullptr;
    if (size != 0) std::memcpy(p, src, size);
    p[size] = '\0';
    return p;
}

bool copy_value(const quorz_value_t &src, quorz_value_t *dst, Alloc alloc, Release release);

// Copies the rows 0 .. len-1 of src into the fresh keypath dst, writing every
// row's end marker and the marker after the last row. On failure releases
// what it copied and returns false.
bool copy_rows(const quorz_hkeypath_t &src, quorz_hkeypath_t *dst, Alloc alloc, Release release) {
    int rows = rows_in_use(&src);
    dst->len = rows;
    for (int i = 0; i < rows; ++i) {
        int k = row_length(src.v[i]);
        for (int j = 0; j < k; ++j) {
            if (!copy_value(src.v[i][j], &dst->v[i][j], alloc, release)) {
                // Rows before i are complete; row i holds j copied values.
                dst->v[i][j].type = C_NOEXISTS;
                dst->len = i + 1;
                release_rows(dst, release, true);
                return false;
            }
        }
        if (k < MAXKEYLEN) dst->v[i][k].type = C_NOEXISTS;
    }
    if (rows < MAXDEPTH) dst->v[rows][0].type = C_NOEXISTS;
    return true;
}

// Deep copy of src into *dst. On failure everything allocated for the copy
// has been released again and *dst is C_NOEXISTS.
bool copy_value(const quorz_value_t &src, quorz_value_t *dst, Alloc alloc, Release release) {
    *dst = src;
    switch (src.type) {
        case C_STR: {
            if (!src.val.s) return true;
            size_t n = std::strlen(src.val.s) + 1;
            auto *s = static_cast<char *>(alloc(n));
            if (!s) break;
            std::memcpy(s, src.val.s, n);
            dst->val.s = s;
            return true;
        }
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            dst->val.buf.ptr = copy_bytes(src.val.buf.ptr, src.val.buf.size, alloc);
            if (!dst->val.buf.ptr) break;
            return true;
        case C_QNAME: {
            const quorz_qname &q = src.val.qname;
            // The name gets a NUL after it like every other byte buffer the
            // library allocates, so that it can be read as text.
            unsigned char *name = copy_bytes(q.name.ptr, q.name.size, alloc);
            if (!name) break;
            unsigned char *prefix = nullptr;
            if (q.prefix.size != 0) {
                prefix = copy_bytes(q.prefix.ptr, q.prefix.size, alloc);
                if (!prefix) {
                    release(name);
                    break;
                }
            }
            dst->val.qname.name.ptr = name;
            dst->val.qname.prefix.ptr = prefix;
            dst->val.qname.prefix.size = q.prefix.size;
            return true;
        }
        case C_LIST: {
            uint32_t n = src.val.list.size;
            size_t bytes = n == 0 ? 1 : static_cast<size_t>(n) * sizeof(quorz_value_t);
            auto *items = static_cast<quorz_value_t *>(alloc(bytes));
            if (!items) break;
            for (uint32_t i = 0; i < n; ++i) {
                if (!copy_value(src.val.list.ptr[i], &items[i], alloc, release)) {
                    for (uint32_t j = 0; j < i; ++j) release_owned(&items[j], release, true);
                    release(items);
                    items = nullptr;
                    break;
                }
            }
            if (!items) break;
            dst->val.list.ptr = items;
            return true;
        }
        case C_OBJECTREF: {
            if (!src.val.hkp) return true;
            auto *kp = static_cast<quorz_hkeypath_t *>(alloc(sizeof(quorz_hkeypath_t)));
            if (!kp) break;
            if (!copy_rows(*src.val.hkp, kp, alloc, release)) {
                release(kp);
                break;
            }
            dst->val.hkp = kp;
            return true;
        }
        case C_OID: {
            if (!src.val.oidp) return true;
            auto *oid = static_cast<quorz_snmp_oid_t *>(alloc(sizeof(quorz_snmp_oid_t)));
            if (!oid) break;
            uint32_t len = src.val.oidp->len;
            if (len > QUORZ_MAX_OID_LEN) len = QUORZ_MAX_OID_LEN;
            std::memcpy(oid->oid, src.val.oidp->oid, len * sizeof(uint32_t));
            oid->len = len;
            dst->val.oidp = oid;
            return true;
        }
        default:
            return true;
    }
    dst->type = C_NOEXISTS;
    return false;
}

void release_with_free(void *p) {
    std::free(p);
}

// Copies one key of a keypath row with quorz_malloc; C_STR text becomes a
// C_BUF holding the text, so that the copy owns everything it points to.
bool copy_key(const quorz_value_t &src, quorz_value_t *dst) {
    if (src.type != C_STR || !src.val.s) {
        return copy_value(src, dst, quorz_malloc, release_with_free);
    }
    size_t n = std::strlen(src.val.s);
    auto *p = static_cast<unsigned char *>(quorz_malloc(n + 1));
    if (!p) {
        dst->type = C_NOEXISTS;
        return false;
    }
    std::memcpy(p, src.val.s, n + 1);
    dst->type = C_BUF;
    dst->val.buf.size = static_cast<uint32_t>(n);
    dst->val.buf.ptr = p;
    return true;
}

}  // namespace

quorz_value_t *quorz_free_value(quorz_value_t *v) {
    if (v && quorz_kind_points(v->type)) release_owned(v, release_with_free, false);
    return v;
}

void quorz_value_destroy(quorz_value_t *v) {
    if (v) release_owned(v, release_with_free, true);
}

void quorz_value_delete(quorz_value_t *v) {
    if (!v) return;
    release_owned(v, release_with_free, true);
    std::free(v);
}

quorz_value_t *quorz_value_dup_to(const quorz_value_t *src, quorz_value_t *dst,
                                  void *(*alloc)(size_t), void (*release)(void *)) {
    if (!src || !dst || !alloc || !release) return nullptr;
    quorz_value_t from = *src;  // src and dst may be the same record
    return copy_value(from, dst, alloc, release) ? dst : nullptr;
}

quorz_value_t *quorz_value_dup(const quorz_value_t *src, quorz_value_t *dst) {
    return quorz_value_dup_to(src, dst, quorz_malloc, release_with_free);
}

quorz_value_t *quorz_value_new_copy(const quorz_value_t *src) {
    if (!src) return nullptr;
    auto *v = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t)));
    if (!v) return nullptr;
    if (!quorz_value_dup(src, v)) {
        std::free(v);
        return nullptr;
    }
    return v;
}

quorz_hkeypath_t *quorz_hkeypath_dup_len(const quorz_hkeypath_t *kp, int n) {
    if (!kp || n < 0 || n > rows_in_use(kp)) return nullptr;
    auto *copy = static_cast<quorz_hkeypath_t *>(quorz_malloc(sizeof(quorz_hkeypath_t)));
    if (!copy) return nullptr;
    int first = rows_in_use(kp) - n;
    copy->len = n;
    for (int j = 0; j < n; ++j) {
        const quorz_value_t *row = kp->v[first + j];
        int k = row_length(row);
        for (int m = 0; m < k; ++m) {
            if (!copy_key(row[m], &copy->v[j][m])) {
                copy->v[j][m].type = C_NOEXISTS;
                copy->len = j + 1;
                release_rows(copy, release_with_free, true);
                std::free(copy);
                return nullptr;
            }
        }
        if (k < MAXKEYLEN) copy->v[j][k].type = C_NOEXISTS;
    }
    if (n < MAXDEPTH) copy->v[n][0].type = C_NOEXISTS;
    return copy;
}

quorz_hkeypath_t *quorz_hkeypath_dup(const quorz_hkeypath_t *kp) {
    return kp ? quorz_hkeypath_dup_len(kp, kp->len) : nullptr;
}

void quorz_free_hkeypath_values(quorz_hkeypath_t *kp) {
    if (kp) release_rows(kp, release_with_free, false);
}

void quorz_free_hkeypath(quorz_hkeypath_t *kp) {
    if (!kp) return;
    release_rows(kp, release_with_free, false);
    std::free(kp);
}
