/*
 * Sorts schema nodes into a few kinds, finds them by path, name or tag, and converts values to and
 * from text by the types the nodes carry. Printing runs from value_text() through quoted() to
 * keys_text(), which builds what stands between the braces of a path; parse_value() goes the other
 * way. The functions keep no state of their own and read the schema held by the library. Lookups
 * by path and parsing throw a Failure, while the child lookups return nullptr.
 */
#include "schema_text.h"

#include <cctype>

#include "failure.h"

namespace quorzctl {

namespace {

// Node flags of the schema: actions, rpcs and their input and output carry
// 0x8, notifications 0x40; neither holds data.
constexpr uint32_t kNotData = QUORZ_CS_NOT_DATA_A | QUORZ_CS_NOT_DATA_B;

}  // namespace

// The order of the tests decides. List and leaf-list come before the type test because a leaf-list
// can carry a type too and would otherwise pass for a leaf; a container is what remains.
NodeKind kind_of(const quorz_cs_node *n) {
    if (n->flags & QUORZ_CS_NOT_DATA_B) return NodeKind::kNotification;
    if (n->flags & QUORZ_CS_NOT_DATA_A) return NodeKind::kOperation;
    if (n->flags & QUORZ_CS_IS_LIST) return NodeKind::kList;
    if (n->flags & QUORZ_CS_IS_LEAF_LIST) return NodeKind::kLeafList;
    if (n->vtype != 0 || n->type) return NodeKind::kLeaf;
    return NodeKind::kContainer;
}

bool is_data(const quorz_cs_node *n) {
    return (n->flags & kNotData) == 0;
}

std::vector<const quorz_cs_node *> data_children(const quorz_cs_node *n) {
    std::vector<const quorz_cs_node *> out;
    for (const quorz_cs_node *c = n->children; c; c = c->next)
        if (is_data(c)) out.push_back(c);
    return out;
}

// The key tags end with a zero. Tags alone are compared, not namespaces.
bool is_key(const quorz_cs_node *list, const quorz_cs_node *leaf) {
    if (!list || !list->keys) return false;
    for (const uint32_t *k = list->keys; *k; ++k)
        if (*k == leaf->tag) return true;
    return false;
}

// A tag the library has no string for is shown as its decimal number.
std::string node_name(const quorz_cs_node *n) {
    const char *name = quorz_hash2str(n->tag);
    return name ? name : std::to_string(n->tag);
}

std::string qualified_name(const quorz_cs_node *n) {
    const char *prefix = quorz_ns2prefix(n->ns);
    return prefix ? std::string(prefix) + ":" + node_name(n) : node_name(n);
}

const quorz_cs_node *node_for(const std::string &path) {
    if (path.empty() || path[0] != '/') fail("bad path " + path + ": a path starts with /");
    const quorz_cs_node *n = quorz_find_cs_node_path(nullptr, path.c_str());
    if (!n) fail("unknown path " + path + ": " + library_reason());
    return n;
}

// Accepts a null n, which has no children, so lookups can be chained without a check in between.
const quorz_cs_node *child_by_tag(const quorz_cs_node *n, uint32_t tag) {
    for (const quorz_cs_node *c = n ? n->children : nullptr; c; c = c->next)
        if (c->tag == tag) return c;
    return nullptr;
}

// A hash of 0 counts as an unknown name and ends the lookup before the children are searched.
const quorz_cs_node *child_named(const quorz_cs_node *n, const std::string &name) {
    uint32_t tag = quorz_str2hash(name.c_str());
    return tag ? child_by_tag(n, tag) : nullptr;
}

std::string value_text(const quorz_cs_node *n, const quorz_value_t &v) {
    if (v.type == C_XMLTAG) return "";  // an empty leaf is there or not
    char small[256];
    int len = -1;
    if (n && n->type) len = quorz_val2str(n->type, &v, small, sizeof small);
    // Remembers which printer gave the length, so the second pass uses the same one and its text
    // fits the buffer sized from it.
    bool typed = len >= 0;
    if (!typed) len = quorz_pp_value(small, sizeof small, &v);
    if (len < 0) return "";
    // The length leaves out the terminator: 255 characters fit in the small buffer, 256 need the
    // second pass.
    if (static_cast<std::size_t>(len) < sizeof small) return std::string(small, len);
    std::string big(static_cast<std::size_t>(len) + 1, '\0');
    if (typed) {
        quorz_val2str(n->type, &v, big.data(), len + 1);
    } else {
        quorz_pp_value(big.data(), len + 1, &v);
    }
    big.resize(static_cast<std::size_t>(len));
    return big;
}

std::vector<std::string> item_texts(const quorz_cs_node *n, const quorz_value_t &v) {
    std::vector<std::string> out;
    if (v.type != C_LIST) {
        out.push_back(value_text(n, v));
        return out;
    }
    // Each element printed as a list of one by the leaf-list's own type.
    for (uint32_t i = 0; i < v.val.list.size; ++i) {
        // Borrows the element from v and must not be freed; v stays the owner.
        quorz_value_t one{};
        one.type = C_LIST;
        one.val.list.size = 1;
        one.val.list.ptr = &v.val.list.ptr[i];
        out.push_back(value_text(n, one));
    }
    return out;
}

void parse_value(const quorz_cs_node *n, const std::string &text, quorz_value_t *out,
                 const std::string &what) {
    if (!n->type) fail(what + " takes no value");
    if (quorz_str2val(n->type, text.c_str(), out) != QUORZ_OK)
        fail("bad value " + quoted(text) + " for " + what + ": " + library_reason());
}

// The kind is a proposal: Printer::json_value() still checks the text and falls back to a string.
JsonKind json_kind(const quorz_value_t &v) {
    switch (v.type) {
        case C_INT8:
        case C_INT16:
        case C_INT32:
        case C_INT64:
        case C_UINT8:
        case C_UINT16:
        case C_UINT32:
        case C_UINT64:
        case C_DECIMAL64:
            return JsonKind::kNumber;
        case C_BOOL:
            return JsonKind::kBool;
        default:
            return JsonKind::kString;
    }
}

bool is_plain(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        // The range from tab to carriage return also takes in newline, vertical tab and form feed.
        if (c == ' ' || (c >= '\t' && c <= '\r') || c == '"' || c == '\\' || c == '{' || c == '}')
            return false;
    }
    return true;
}

std::string quoted(const std::string &text) {
    if (is_plain(text)) return text;
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes get a backslash; blanks and braces need no more than the
        // surrounding quotes.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// keys[i] must be the value of the i-th tag in the list's key array, as each is printed with that
// key's type. The texts eth0 and a b come out as eth0 "a b". The shorter of the two sequences ends
// the loop.
std::string keys_text(const quorz_cs_node *list, const std::vector<const quorz_value_t *> &keys) {
    std::string out;
    std::size_t i = 0;
    for (const uint32_t *k = list->keys; k && *k && i < keys.size(); ++k, ++i) {
        if (i) out.push_back(' ');
        out += quoted(value_text(child_by_tag(list, *k), *keys[i]));
    }
    return out;
}

}  // namespace quorzctl
