// What a path names in the daemon's schema (as loaded into the library),
// and values as their text forms: printed and parsed by the types the schema
// gives the leaves.
#pragma once

#include <quorz/quorz.h>

#include <string>
#include <vector>

namespace quorzctl {

enum class NodeKind { kContainer, kList, kLeaf, kLeafList, kOperation, kNotification };

NodeKind kind_of(const quorz_cs_node *n);
// Leaves, leaf-lists, containers and lists; not actions, rpcs and
// notifications (nor their input and output).
bool is_data(const quorz_cs_node *n);
// The data children of a node in schema order: the order of the values of
// an object (a container's or a list entry's values).
std::vector<const quorz_cs_node *> data_children(const quorz_cs_node *n);
// Whether leaf is a key of list.
bool is_key(const quorz_cs_node *list, const quorz_cs_node *leaf);
// The node's name, and with the prefix of its module ("if:mtu").
std::string node_name(const quorz_cs_node *n);
std::string qualified_name(const quorz_cs_node *n);
// The node that path names; an unknown path fails with the library's
// reason. Paths are absolute: "/router:system/hostname",
// "/router/interface{eth0}/mtu".
const quorz_cs_node *node_for(const std::string &path);
// The child of n with this name or tag (in any namespace), or nullptr.
const quorz_cs_node *child_named(const quorz_cs_node *n, const std::string &name);
const quorz_cs_node *child_by_tag(const quorz_cs_node *n, uint32_t tag);

// A value that owns what it points to.
class Value {
  public:
    Value() { v_.type = C_NOEXISTS; }
    ~Value() { quorz_free_value(&v_); }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    quorz_value_t *get() { return &v_; }
    const quorz_value_t &operator*() const { return v_; }

  private:
    quorz_value_t v_{};
};

// The text form of a value of node n (its type's form; the generic one when
// the node has no type or the type cannot print it).
std::string value_text(const quorz_cs_node *n, const quorz_value_t &v);
// The text of each element of a leaf-list value.
std::vector<std::string> item_texts(const quorz_cs_node *n, const quorz_value_t &v);
// Reads text in the type of node n into out; a text its type refuses fails
// with "bad value ...". what names the node in the message.
void parse_value(const quorz_cs_node *n, const std::string &text, quorz_value_t *out,
                 const std::string &what);

// How a value goes into JSON: numbers and booleans bare, the rest as strings.
enum class JsonKind { kString, kNumber, kBool };
JsonKind json_kind(const quorz_value_t &v);

// A key or value for a path or a line of text: as it is, or between double
// quotes with backslashes when it is empty or holds blanks, quotes, braces
// or backslashes.
std::string quoted(const std::string &text);
// Whether quoted() leaves the text as it is.
bool is_plain(const std::string &text);
// The keys of a list entry as they go between the braces of a path.
std::string keys_text(const quorz_cs_node *list, const std::vector<const quorz_value_t *> &keys);

}  // namespace quorzctl
