// Replies of the daemon's other management functions: texts copied into the
// caller's buffers, the rollback list, template names, query handles, the
// daemon stopping, the encryption keys and the children of mount points.
#include <quorz/schema.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/rules.h"
#include "schema/state.h"
#include "term/list.h"
#include "value/value_term.h"

using quorz::term::Kind;

namespace quorz::maapi {

namespace {

// min(length, size - 1) bytes of t and a NUL into buf; nothing when size is
// 0 or less.
void copy_text(const Term &t, char *buf, int size) {
    if (size > 0 && buf) quorz_term_text_copy(t, buf, static_cast<std::size_t>(size));
}

// A text term into a field of size bytes (at most size - 1 bytes and a NUL);
// another kind leaves the field as it was.
void text_field(const Term &t, char *field, std::size_t size) {
    if (t.is_text()) quorz_term_text_copy(t, field, size);
}

}  // namespace

int BinInto::done(const Call &, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term || reply.term().kind != Kind::Binary) {
        if (bad_text) return ret_err(bad_code, "%s", bad_text);
        return QUORZ_ERR;
    }
    copy_text(reply.term(), buf, size);
    if (len) *len = static_cast<int>(reply.term().size);
    return QUORZ_OK;
}

int CmdToPathOut::done(const Call &, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term || !reply.term().is_tuple(2) || reply.term()[0].kind != Kind::Binary ||
        reply.term()[1].kind != Kind::Binary)
        return ret_err(QUORZ_ERR_INTERNAL, "Bad reply data");
    copy_text(reply.term()[0], ns, nsize);
    copy_text(reply.term()[1], path, psize);
    return QUORZ_OK;
}

int ActionText::done(const Call &c, int rv, Reply &reply) const {
    if (out) *out = nullptr;
    if (rv != QUORZ_OK) return rv;
    if (!out) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL output pointer to %s", c.name);
    if (!reply.has_term || reply.term().kind != Kind::Binary)
        return ret_err(QUORZ_ERR_INTERNAL, "Reply is not a binary");
    const Term &t = reply.term();
    auto *text = static_cast<char *>(quorz_malloc(std::size_t{t.size} + 1));
    if (!text) return QUORZ_ERR;
    if (t.size > 0) std::memcpy(text, t.bytes, t.size);
    // A last newline becomes the end of the text.
    text[t.size > 0 && t.bytes[t.size - 1] == '\n' ? t.size - 1 : t.size] = '\0';
    *out = text;
    return QUORZ_OK;
}

int StopReply::done(const Call &c, int rv, Reply &reply) const {
    if (rv == QUORZ_EOF) {
        quorz_clear_err();
        return QUORZ_OK;
    }
    return ViaRequest().done(c, rv, reply);
}

int RollbackList::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!count) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL count pointer to %s", c.name);
    if (!reply.has_term || quorz::term::list_length(reply.term()) < 0) return bad_reply(c);
    const Term &list = reply.term();
    // At most count - 1 entries are filled; every one is checked first.
    long wanted = *count - 1L;
    long n = 0;
    bool shaped = quorz::term::each_element(list, [&](const Term &e) {
        if (n >= wanted) return true;
        if (e.kind != Kind::Tuple || e.size < 4 || !e[0].is_int() || (e.size > 4 && !e[4].is_int()))
            return false;
        ++n;
        return true;
    });
    if (!shaped) return bad_reply(c);
    if (n > 0 && !entries)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL entries to %s", c.name);
    long k = 0;
    quorz::term::each_element(list, [&](const Term &e) {
        if (k >= n) return false;
        maapi_rollback_entry &r = entries[k++];
        r.nr = static_cast<int>(e[0].low64());
        text_field(e[1], r.info1, sizeof r.info1);
        text_field(e[2], r.info2, sizeof r.info2);
        text_field(e[3], r.info3, sizeof r.info3);
        r.nr2 = e.size > 4 ? static_cast<int>(e[4].low64()) : -1;
        r.info4[0] = r.info5[0] = '\0';
        if (e.size >= 7) {
            text_field(e[5], r.info4, sizeof r.info4);
            text_field(e[6], r.info5, sizeof r.info5);
        }
        return true;
    });
    *count = static_cast<int>(n);
    return QUORZ_OK;
}

int NameList::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!names || !n) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    long count = reply.has_term ? quorz::term::list_length(reply.term()) : -1;
    if (count < 0 || count > INT32_MAX) return bad_reply(c);
    auto *array = static_cast<char **>(quorz_malloc(sizeof(char *) * (count > 0 ? count : 1)));
    if (!array) return QUORZ_ERR;
    long k = 0;
    bool copied = quorz::term::each_element(reply.term(), [&](const Term &e) {
        if (!e.is_text()) return bad_reply(c), false;
        array[k] = quorz_term_text_dup(e);
        if (!array[k]) return false;
        ++k;
        return true;
    });
    if (!copied) {
        for (long j = 0; j < k; ++j) std::free(array[j]);
        std::free(array);
        return QUORZ_ERR;
    }
    *names = array;
    *n = static_cast<int>(count);
    return QUORZ_OK;
}

int HandleReply::done(const Call &, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (reply.has_term && reply.term().is_int()) return static_cast<int>(reply.term().low64());
    return ret_err(QUORZ_ERR_INTERNAL, "%s", "");
}

int DiscardValue::done(const Call &, int rv, Reply &reply) const {
    if (rv != QUORZ_OK || !reply.has_term) return rv;
    quorz_value_t v;
    if (!quorz_term_to_value(reply.term(), &v)) return QUORZ_ERR;
    quorz_release_decoded_value(&v);
    return QUORZ_OK;
}

namespace {

// Clears the bytes a reply was decoded from, and the reply's own room for
// small frames, which holds the bytes of a frame that did not decode.
struct WipeReply {
    Reply &reply;
    ~WipeReply() {
        auto frame = reply.tree.frame();
        if (frame.data()) explicit_bzero(const_cast<char *>(frame.data()), frame.size());
        constexpr std::size_t kRoom = 512;
        if (char *room = reply.tree.small_frame(kRoom)) explicit_bzero(room, kRoom);
    }
};

// Whether t is a binary of at least n bytes.
bool key_bytes(const Term &t, std::size_t n) {
    return t.kind == Kind::Binary && t.size >= n;
}

void take(const Term &t, unsigned char *dst, std::size_t n) {
    std::memcpy(dst, t.bytes, n);
}

}  // namespace

// Each key group is taken when its first element is a binary (the daemon
// sends another term for a key it does not have). A group whose binaries are
// shorter than its keys is bad data: then nothing is installed.
int CryptoKeys::done(const Call &, int rv, Reply &reply) const {
    WipeReply wipe{reply};
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!reply.has_term || !reply.term().is_tuple(7)) {
        quorz_internal_error("Bad data for crypto keys");
        return QUORZ_ERR;
    }
    const Term &t = reply.term();
    bool des3 = t[0].kind == Kind::Binary;
    bool aes = t[4].kind == Kind::Binary;
    bool aes256 = t[6].kind == Kind::Binary;
    if ((des3 &&
         !(key_bytes(t[0], 8) && key_bytes(t[1], 8) && key_bytes(t[2], 8) && key_bytes(t[3], 8))) ||
        (aes && !(key_bytes(t[4], 16) && key_bytes(t[5], 16))) ||
        (aes256 && !key_bytes(t[6], 32))) {
        quorz_internal_error("Bad data for crypto keys");
        return QUORZ_ERR;
    }
    quorz_crypto_keys_rec &k = quorz_crypto_keys;
    if (des3) {
        take(t[0], k.des3_key1, 8);
        take(t[1], k.des3_key2, 8);
        take(t[2], k.des3_key3, 8);
        take(t[3], k.des3_iv, 8);
        k.des3_keys_present = 1;
    }
    if (aes) {
        take(t[4], k.aes_key, 16);
        take(t[5], k.aes_iv, 16);
        k.aes_key_present = 1;
    }
    if (aes256) {
        take(t[6], k.aes256_key, 32);
        k.aes256_key_present = 1;
    }
    return QUORZ_OK;
}

namespace {

constexpr std::size_t kChildrenStep = 128;

struct MountId {
    uint32_t a, b;
};

}  // namespace

int MountedChildren::done(const Call &c, int rv, Reply &reply) const {
    if (children) *children = nullptr;
    if (count) *count = 0;
    if (rv != QUORZ_OK) return rv;
    if (!node || !children || !count)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    const Term *ids = reply.has_term ? &reply.term() : nullptr;
    if (ids && quorz::term::list_length(*ids) < 0) return bad_reply(c);

    // The first mount map whose id the daemon names. A map's id pair is kept
    // as the mount-map stream gives it, {A, B} stored as (B, A); the reply
    // names ids in that same {A, B} form.
    const quorz::schema::State *state = quorz::schema::installed();
    const quorz_mount_map *map = nullptr;
    for (int m = 0; state && ids && m < state->nmaps && !map; ++m) {
        const quorz_mount_map &candidate = state->maps[m];
        quorz::term::each_element(*ids, [&](const Term &id) {
            MountId pair{0, 0};
            if (id.is_tuple(2) && id[0].is_int() && id[1].is_int())
                pair = {static_cast<uint32_t>(id[0].low64()), static_cast<uint32_t>(id[1].low64())};
            if (candidate.id_a == pair.b && candidate.id_b == pair.a) {
                map = &candidate;
                return false;
            }
            return true;
        });
    }
    if (!map || !map->hash2prefix) return QUORZ_OK;

    quorz_cs_node **kept = nullptr;
    std::size_t n = 0, capacity = 0;
    const quorz_cs_node *last = nullptr;
    for (quorz_cs_node *child = node->children; child; child = child->next) {
        bool keep = (last && child->ns == last->ns) ||
                    quorz_ht_search(map->hash2prefix,
                                    reinterpret_cast<void *>(static_cast<uintptr_t>(child->ns)));
        if (!keep) continue;
        if (n == capacity) {
            auto *grown = static_cast<quorz_cs_node **>(
                quorz::mem::reallocate(kept, sizeof(quorz_cs_node *) * (capacity + kChildrenStep)));
            if (!grown) {
                std::free(kept);
                return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
            }
            kept = grown;
            capacity += kChildrenStep;
        }
        kept[n++] = child;
        last = child;
    }
    *children = kept;
    *count = static_cast<int>(n);
    return QUORZ_OK;
}

}  // namespace quorz::maapi
