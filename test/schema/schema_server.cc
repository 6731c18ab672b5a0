/*
 * Builds the schema records a daemon sends, as ei terms, and plays the daemon's side of the
 * exchange that fetches them. Each builder returns one shared term holding one record; a test
 * collects them into the streams of a SchemaStreams, in the order they are to be sent.
 * serve_schema then picks a stream by the operation number of each request and sends its terms one
 * frame at a time, with eof after the last. Nothing here checks that indices agree between
 * records, so that is up to the caller.
 */
#include "schema_server.h"

#include <cstring>

namespace fake {

namespace {
// The arity counts the tag itself, and ei does not check it: a builder that starts with an arity
// of 4 has to append exactly three more terms, or the record will not decode.
std::shared_ptr<Term> tuple(int arity, const char *tag) {
    auto t = std::make_shared<Term>();
    ei_x_encode_tuple_header(t->get(), arity);
    ei_x_encode_atom(t->get(), tag);
    return t;
}
void bin(ei_x_buff *x, const char *s) { ei_x_encode_binary(x, s, static_cast<long>(std::strlen(s))); }
}  // namespace

std::shared_ptr<Term> ns_header(const char *uri, const char *prefix, uint32_t hash) {
    auto t = tuple(4, "ns");
    bin(t->get(), uri);
    bin(t->get(), prefix);
    ei_x_encode_ulong(t->get(), hash);
    return t;
}

std::shared_ptr<Term> keys(int idx, std::vector<uint32_t> tags) {
    auto t = tuple(3, "keys");
    ei_x_encode_long(t->get(), idx);
    ei_x_encode_list_header(t->get(), static_cast<long>(tags.size()));
    for (uint32_t tag : tags) ei_x_encode_ulong(t->get(), tag);
    if (!tags.empty()) ei_x_encode_empty_list(t->get());  // a zero header already is []
    return t;
}

std::shared_ptr<Term> node(int idx, uint32_t tag, uint32_t ns, int keys, uint32_t vtype,
                           uint32_t type_ns, const char *type_name, int child, int next,
                           uint32_t flags, int choices, long default_int) {
    // Seventeen elements: the tag and the sixteen fields written below. The wire order is not the
    // parameter order: flags go before child and next, and the default value sits between the type
    // name and the flags.
    auto t = tuple(17, "node");
    ei_x_buff *x = t->get();
    ei_x_encode_long(x, idx);
    ei_x_encode_ulong(x, tag);
    ei_x_encode_ulong(x, ns);
    ei_x_encode_long(x, keys);
    ei_x_encode_long(x, 7);   // num_a
    ei_x_encode_long(x, -8);  // num_b
    ei_x_encode_ulong(x, vtype);
    ei_x_encode_ulong(x, type_ns);
    bin(x, type_name);
    // Zero is a real default, sent as {11,0}; a negative number means none and gives not_found, so
    // negative defaults cannot be expressed.
    if (default_int >= 0) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, 11);  // C_UINT16
        ei_x_encode_long(x, default_int);
    } else {
        ei_x_encode_atom(x, "not_found");
    }
    ei_x_encode_ulong(x, flags);
    ei_x_encode_long(x, child);
    ei_x_encode_long(x, next);
    ei_x_encode_long(x, choices);
    ei_x_encode_long(x, 3);  // cmp
    ei_x_encode_list_header(x, 1);
    ei_x_encode_tuple_header(x, 2);
    bin(x, "info");
    ei_x_encode_atom(x, "undefined");
    ei_x_encode_empty_list(x);
    return t;
}

std::shared_ptr<Term> choice(int idx, uint32_t tag, uint32_t ns, int def_case, int first_case,
                             int next) {
    auto t = tuple(9, "choice");
    ei_x_buff *x = t->get();
    ei_x_encode_long(x, 0);
    ei_x_encode_long(x, idx);
    ei_x_encode_ulong(x, tag);
    ei_x_encode_ulong(x, ns);
    ei_x_encode_long(x, 5);
    ei_x_encode_long(x, def_case);
    ei_x_encode_long(x, first_case);
    ei_x_encode_long(x, next);
    return t;
}

std::shared_ptr<Term> case_(int idx, uint32_t tag, uint32_t ns, int first, int last, int next) {
    auto t = tuple(8, "case");
    ei_x_buff *x = t->get();
    ei_x_encode_long(x, 0);
    ei_x_encode_long(x, idx);
    ei_x_encode_ulong(x, tag);
    ei_x_encode_ulong(x, ns);
    ei_x_encode_long(x, first);
    ei_x_encode_long(x, last);
    ei_x_encode_long(x, next);
    return t;
}

std::shared_ptr<Term> type(const char *derivation, const char *name, uint32_t base_ns,
                           const char *base_name, void (*details)(ei_x_buff *)) {
    auto t = tuple(6, "type");
    bin(t->get(), derivation);
    bin(t->get(), name);
    ei_x_encode_ulong(t->get(), base_ns);
    bin(t->get(), base_name);
    // details must write exactly one term, the sixth element; without it an empty list takes the
    // place.
    if (details) {
        details(t->get());
    } else {
        ei_x_encode_empty_list(t->get());
    }
    return t;
}

std::shared_ptr<Term> root(int idx) {
    auto t = tuple(2, "root");
    ei_x_encode_long(t->get(), idx);
    return t;
}

std::shared_ptr<Term> parents(std::vector<std::pair<int, int>> child_parent) {
    auto t = tuple(2, "parent");
    ei_x_encode_list_header(t->get(), static_cast<long>(child_parent.size()));
    for (auto [c, p] : child_parent) {
        ei_x_encode_tuple_header(t->get(), 2);
        ei_x_encode_long(t->get(), c);
        ei_x_encode_long(t->get(), p);
    }
    if (!child_parent.empty()) ei_x_encode_empty_list(t->get());
    return t;
}

std::shared_ptr<Term> notree() { return tuple(1, "notree"); }

std::shared_ptr<Term> atom(const char *a) {
    auto t = std::make_shared<Term>();
    ei_x_encode_atom(t->get(), a);
    return t;
}

std::shared_ptr<Term> integer(long v) {
    auto t = std::make_shared<Term>();
    ei_x_encode_long(t->get(), v);
    return t;
}

std::shared_ptr<Term> name(const char *text, uint32_t hash) {
    auto t = std::make_shared<Term>();
    ei_x_encode_tuple_header(t->get(), 2);
    bin(t->get(), text);
    ei_x_encode_ulong(t->get(), hash);
    return t;
}

std::shared_ptr<Term> mount_id(uint32_t a, uint32_t b) {
    auto t = tuple(2, "mount_id");
    ei_x_encode_tuple_header(t->get(), 2);
    ei_x_encode_ulong(t->get(), a);
    ei_x_encode_ulong(t->get(), b);
    return t;
}

std::shared_ptr<Term> mount_size(long n) {
    auto t = tuple(2, "size");
    ei_x_encode_long(t->get(), n);
    return t;
}

std::shared_ptr<Term> mount_entry(const char *prefix, uint32_t hash) {
    auto t = std::make_shared<Term>();
    ei_x_buff *x = t->get();
    // The result is {{ns},{Prefix,x,y,Hash}}. The outer pair does not start with an atom, so it is
    // built without tuple().
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_tuple_header(x, 1);
    ei_x_encode_atom(x, "ns");
    ei_x_encode_tuple_header(x, 4);
    bin(x, prefix);
    ei_x_encode_atom(x, "x");
    ei_x_encode_atom(x, "y");
    ei_x_encode_ulong(x, hash);
    return t;
}

void serve_schema(Peer &p, const SchemaStreams &s, std::vector<uint32_t> *ops,
                  std::string *list_request) {
    p.read_hello();
    p.answer(0);
    // One eof term is enough for all requests; it closes empty streams too.
    Term eof;
    ei_x_encode_atom(eof.get(), "eof");
    Frame f;
    while (p.read_frame(f)) {
        uint32_t op = f.word();
        // Recorded before the operation is looked at, so a test also sees one that ends the loop.
        if (ops) ops->push_back(op);
        const Stream *stream = nullptr;
        // 232 and 253 both get the namespaces; 253 also has its request printed from offset 4 on
        // when the caller asks for it.
        if (op == 232 || op == 253) stream = &s.namespaces;
        if (op == 253 && list_request) *list_request = f.print(4);
        if (op == 264) stream = &s.mount_maps;
        if (op == 231) stream = &s.names;
        // An operation without a stream ends the serving without a reply.
        if (!stream) return;
        for (const auto &t : *stream) p.send_frame(t.get());
        p.send_frame(&eof);
    }
}

}  // namespace fake
