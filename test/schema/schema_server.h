// The daemon's side of schema loading for tests: serves the namespace,
// mount-map and name streams, built with ei, on the fake daemon's socket.
#pragma once

#include <memory>
#include <vector>

#include "fake_daemon.h"

namespace fake {

using Stream = std::vector<std::shared_ptr<Term>>;

// Builders of the stream items.
std::shared_ptr<Term> ns_header(const char *uri, const char *prefix, uint32_t hash);
std::shared_ptr<Term> keys(int idx, std::vector<uint32_t> tags);
std::shared_ptr<Term> node(int idx, uint32_t tag, uint32_t ns, int keys, uint32_t vtype,
                           uint32_t type_ns, const char *type_name, int child, int next,
                           uint32_t flags = 0, int choices = 0, long default_int = -1);
std::shared_ptr<Term> choice(int idx, uint32_t tag, uint32_t ns, int def_case, int first_case,
                             int next);
std::shared_ptr<Term> case_(int idx, uint32_t tag, uint32_t ns, int first, int last, int next);
// {type, Derivation, Name, BaseNs, BaseName, Details}; details written by fn.
std::shared_ptr<Term> type(const char *derivation, const char *name, uint32_t base_ns,
                           const char *base_name, void (*details)(ei_x_buff *));
std::shared_ptr<Term> root(int idx);
std::shared_ptr<Term> parents(std::vector<std::pair<int, int>> child_parent);
std::shared_ptr<Term> notree();
std::shared_ptr<Term> atom(const char *a);
std::shared_ptr<Term> integer(long v);
std::shared_ptr<Term> name(const char *text, uint32_t hash);
std::shared_ptr<Term> mount_id(uint32_t a, uint32_t b);
std::shared_ptr<Term> mount_size(long n);
std::shared_ptr<Term> mount_entry(const char *prefix, uint32_t hash);

struct SchemaStreams {
    Stream namespaces, mount_maps, names;  // each ends with eof (added when served)
};

// Answers the hello, then each of the loader's requests with its stream.
// Records the operation words (and the list request's term) it saw.
void serve_schema(Peer &p, const SchemaStreams &s, std::vector<uint32_t> *ops = nullptr,
                  std::string *list_request = nullptr);

}  // namespace fake
