// QName: an optional namespace prefix and a known name. The prefix is stored
// as the namespace URI, so the value stays meaningful whatever the prefixes.
#include <atomic>
#include <string>

#include "base/alloc.h"
#include "type/builtin.h"
#include "type/text.h"
#include "type/type_internal.h"

namespace {
// Holds a borrowed pointer: the table is neither copied nor freed here, so it must outlive every
// conversion that may use it.
std::atomic<const quorz_type_schema_lookup *> g_lookup{nullptr};
}  // namespace

void quorz_type_set_schema_lookup(const quorz_type_schema_lookup *lookup) {
    // The release store pairs with the acquire load in the getter, so a thread that sees the
    // pointer also sees the fields written to the table beforehand.
    g_lookup.store(lookup, std::memory_order_release);
}

const quorz_type_schema_lookup *quorz_type_schema_lookup_get() {
    return g_lookup.load(std::memory_order_acquire);
}

namespace quorz::type {
namespace {

// The name hash of a name, through a NUL-terminated copy.
uint32_t name_hash(const quorz_type_schema_lookup *lk, std::string_view name) {
    // Zero serves as "unknown name" for the callers, so an empty name, an absent callback and a
    // failed allocation all end in rejection.
    if (!lk->str2hash || name.empty()) return 0;
    char small[256];
    char *copy = small;
    if (name.size() >= sizeof small) {
        copy = static_cast<char *>(quorz::mem::allocate(name.size() + 1));
        if (!copy) return 0;
    }
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    uint32_t h = lk->str2hash(copy);
    if (copy != small) quorz::mem::release(copy);
    return h;
}

}  // namespace

QUORZ_T2V_(qname) {
    (void)self, (void)ctx;
    const quorz_type_schema_lookup *lk = quorz_type_schema_lookup_get();
    std::string_view s;
    if (!lk || !common_strip(std::string_view(text, len), s) || s.empty()) return 0;
    // A name never holds NUL; the lookups take texts by length but the hash
    // lookup takes a C text.
    if (s.find('\0') != std::string_view::npos) return 0;
    std::string_view prefix, name = s;
    const char *uri = nullptr;
    // The split is at the first colon, so in "a:b:c" the name looked up is "b:c".
    std::size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        prefix = s.substr(0, colon);
        name = s.substr(colon + 1);
        if (!lk->prefix_to_uri) return 0;
        uri = lk->prefix_to_uri(prefix.data(), prefix.size());
        if (!uri) return 0;
    }
    // The name is checked before anything is allocated, so this exit needs no cleanup.
    if (name_hash(lk, name) == 0) return 0;
    quorz_value_t n;
    if (!make_buf(&n, C_BUF, name.data(), name.size())) return 0;
    quorz_value_t p{};
    // Without a prefix this empty buffer is what gets stored, and the printing side takes size 0
    // as "no prefix".
    p.val.buf = {0, nullptr};
    if (uri && !make_buf(&p, C_BUF, uri, std::strlen(uri))) {
        quorz_free_value(&n);
        return 0;
    }
    // v is written only once both buffers exist. They pass from n and p to v, so the locals must
    // not be freed here.
    v->type = C_QNAME;
    v->val.qname.prefix = p.val.buf;
    v->val.qname.name = n.val.buf;
    return 1;
}

QUORZ_V2T_(qname) {
    (void)self, (void)ctx, (void)strp;
    const quorz_type_schema_lookup *lk = quorz_type_schema_lookup_get();
    if (v->type != C_QNAME || !lk) return -1;
    const quorz_buf &name = v->val.qname.name;
    const quorz_buf &prefix = v->val.qname.prefix;
    if ((!name.ptr && name.size) || (!prefix.ptr && prefix.size)) return -1;
    std::string_view n(reinterpret_cast<const char *>(name.ptr), name.size);
    // NUL is tested before hashing, since the C text would end there and a shortened name could be
    // found instead.
    if (n.find('\0') != std::string_view::npos || name_hash(lk, n) == 0) return -1;
    Sink out(buf, size);
    if (prefix.size) {
        // The prefix is looked up anew from the stored URI, so the printed prefix may differ from
        // the one parsed.
        if (!lk->uri_to_prefix) return -1;
        const char *pfx =
            lk->uri_to_prefix(reinterpret_cast<const char *>(prefix.ptr), prefix.size);
        if (!pfx) return -1;
        out.put(std::string_view(pfx));
        out.put(':');
    }
    out.put(n);
    return out.finish();
}

QUORZ_VAL_(qname) {
    (void)self, (void)ctx;
    return v->type == C_QNAME;
}

}  // namespace quorz::type
