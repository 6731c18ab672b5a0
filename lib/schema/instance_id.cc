// Instance identifiers: parsing their text into keypaths with the loaded
// schema, the text form of C_OBJECTREF values (built-in type entry 34), and
// the item type of a leaf-list node.
#include "schema/instance_id.h"

#include <quorz/core.h>
#include <quorz/instance_id.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/diag.h"
#include "schema/state.h"
#include "type/type_internal.h"

namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;

// Fallback texts for when a type callback fails and leaves neither a text in its ctx nor a pending
// library error: this one for parsing, kBadValue for printing.
constexpr const char *kBadString = "Invalid string for type";
constexpr const char *kBadValue = "Invalid value for type";

// White space inside predicates: space, tab, newline, vertical tab, form
// feed, carriage return.
bool is_space(char c) {
    // The control characters from tab to carriage return are contiguous (9 to 13), so one range
    // covers five of the six; unlike isspace, the result does not depend on the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// printf into a std::string.
std::string format(const char *fmt, ...) QUORZ_PRINTF(1, 2);
// Works in two passes: the first vsnprintf measures, the second writes. A length of zero or a
// negative result gives an empty string.
std::string format(const char *fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before args
    // is read.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating NUL, so the string is one longer than the text
        // during the call and is cut back afterwards. For "abc", n is 3, the size is 4 and then 3
        // again.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

// The thread's last error text, or fallback when no error is pending.
std::string pending_error(const char *fallback) {
    const char *text = quorz_lasterr();
    // A text counts only while quorz_errno is nonzero. Callers that want the error of one
    // particular call therefore clear the error first, as resolve, convert_key and print_with do.
    return quorz_errno != 0 && text && *text ? std::string(text) : std::string(fallback);
}

// Takes the text a type callback left in ctx (freeing it), else the pending
// library error, else fallback.
std::string callback_error(quorz_type_ctx &ctx, const char *fallback) {
    if (ctx.errstr) {
        std::string text(ctx.errstr);
        std::free(ctx.errstr);
        // Ownership of the text ends here; clearing the pointer keeps a later look at ctx from
        // reading or freeing it again.
        ctx.errstr = nullptr;
        return text;
    }
    return pending_error(fallback);
}

// Number of key tags of a list node (its keys array ends with 0).
int key_count(const quorz_cs_node *node) {
    // A null keys array counts as zero keys, and a list node with zero keys is what the rest of
    // this code treats as key-less.
    int n = 0;
    if (node->keys) {
        while (node->keys[n] != 0) ++n;
    }
    return n;
}

bool is_list(const quorz_cs_node *node) {
    return (node->flags & QUORZ_CS_IS_LIST) != 0;
}

// ---- Parsing ----

enum class Kind { Plain, Keyed, Keyless };

// One "/" step of the text after its checks and schema resolution.
struct Step {
    std::string name;  // as written, for messages
    // Set for each step that split_steps stores, since a name that does not resolve ends the
    // parse; build relies on it.
    const quorz_cs_node *node = nullptr;
    Kind kind = Kind::Plain;
    // Both offsets count from the start of the whole text, so build must get the same text that
    // split_steps was given. They stay 0 for a plain step.
    std::size_t pred_begin = 0;  // the '[' of the first predicate
    std::size_t pred_end = 0;    // just after the predicates
};

// Resolves one node name (prefix ":" name, or name) below from, or among the
// top-level nodes when from is null. Null with the error set. Names holding
// path punctuation or a NUL byte are refused, so that the resolver never
// reads them as several components, predicates, key parts or a shorter name.
const quorz_cs_node *resolve(const quorz_cs_node *from, const std::string &name) {
    // An empty prefix (":a") and an empty name ("p:") are refused here, before the resolver sees
    // them.
    std::size_t colon = name.find(':');
    if (colon == 0 || (colon != npos && colon + 1 == name.size()) ||
        name.find_first_of(string_view("/[]{}\0", 6)) != npos) {
        ret_err(QUORZ_ERR_BADPATH, "no such tag: %s", name.c_str());
        return nullptr;
    }
    // An old error left pending would look like the resolver's own below, and the "no such tag"
    // message would then not be set.
    quorz_clear_err();
    // With no starting node the name is made absolute, "/name", which makes the resolver look
    // among the top-level nodes.
    std::string path = from ? name : "/" + name;
    const quorz_cs_node *node = quorz_find_cs_node_path(from, path.c_str());
    if (!node && quorz_errno == 0) ret_err(QUORZ_ERR_BADPATH, "no such tag: %s", name.c_str());
    return node;
}

// Checks the well-formedness of the key predicates that start at t[p] ('[')
// and sets *end just after the last ']'. On failure sets *err.
bool scan_keyed(string_view t, std::size_t p, std::size_t *end, std::string *err) {
    // Each round handles one [...] group: the opening quote, the matching closing quote, then the
    // first ']' after it. Skipping the quoted part as a unit lets a value hold '/' or ']': in
    // [k='a/b]'] the step ends at the last ']'. Whatever stands between the closing quote and the
    // ']' is left to fill_keys, so [k='x' y] passes here and fails there.
    for (;;) {
        std::size_t open = t.find_first_of("'\"]", p + 1);
        if (open == npos) {
            *err = "end of path inside key predicate";
            return false;
        }
        // A ']' ahead of any quote means a predicate without a quoted value, such as [name].
        if (t[open] == ']') {
            *err = "start of key value not found";
            return false;
        }
        std::size_t close = t.find(t[open], open + 1);
        if (close == npos) {
            *err = "end of key value not found";
            return false;
        }
        std::size_t bracket = t.find(']', close + 1);
        if (bracket == npos) {
            *err = "end of predicate not found";
            return false;
        }
        p = bracket + 1;
        // Only the end of the text, a '/' or another '[' may follow a predicate; split_steps
        // depends on *end being at a '/' or at the end of the text.
        if (p == t.size() || t[p] == '/') {
            *end = p;
            return true;
        }
        if (t[p] != '[') {
            *err = format("invalid character '%c' after predicate", t[p]);
            return false;
        }
    }
}

// The span of a key-less list's predicate starting at t[p] ('['): up to the
// first "/" after its first ']', or the end of the text. Its contents are
// checked when the row is filled.
std::size_t scan_keyless(string_view t, std::size_t p) {
    std::size_t bracket = t.find(']', p + 1);
    // With no ']' at all the rest of the text becomes the span. fill_position then runs into its
    // end and reports the error, as for "[3".
    if (bracket == npos) return t.size();
    std::size_t slash = t.find('/', bracket + 1);
    return slash == npos ? t.size() : slash;
}

// Converts a key text with the key leaf's type into *slot.
bool convert_key(const quorz_cs_node *leaf, const std::string &key, string_view text,
                 quorz_value_t *slot, std::string *err) {
    quorz_type *type = leaf->type;
    if (!type) {
        *err = format("no type information found for key '%s'", key.c_str());
        return false;
    }
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    // The callback fills a local value, so *slot keeps its C_DEFAULT marker when the conversion
    // fails and the caller can release the row as it stands.
    quorz_value_t v;
    std::memset(&v, 0, sizeof v);
    quorz_clear_err();
    // A type without a text_to_value callback is handled like a failed conversion and gets the
    // fallback text unless an error is pending.
    if (!type->text_to_value || !type->text_to_value(type, &ctx, text.data(), text.size(), &v)) {
        std::string why = callback_error(ctx, kBadString);
        *err = format("bad value '%.*s' for key '%s': %s", static_cast<int>(text.size()),
                      text.data(), key.c_str(), why.c_str());
        return false;
    }
    // The callback may leave a text in ctx even when it succeeds; it is owned here and must be
    // freed.
    if (ctx.errstr) std::free(ctx.errstr);
    *slot = v;
    return true;
}

// Fills row with the keys of a keyed list step from its predicates.
bool fill_keys(const Step &s, string_view t, quorz_value_t *row, std::string *err) {
    // Predicates may come in any order, but values are stored in the order of the list's keys
    // array. With keys a and b, [b='2'][a='1'] gives row[0] = 1 and row[1] = 2. This is the strict
    // check of what scan_keyed only measured.
    const quorz_cs_node *list = s.node;
    int nkeys = key_count(list);
    // The row has room for MAXKEYLEN values, so this must be checked before the first write below.
    if (nkeys > MAXKEYLEN) {
        *err = format("MAXKEYLEN (%d) exceeded by data model", MAXKEYLEN);
        return false;
    }
    // C_DEFAULT marks a key that has no predicate yet. The duplicate check and the final search
    // for missing keys both read this marker.
    for (int j = 0; j < nkeys; ++j) row[j].type = C_DEFAULT;
    // A row with exactly MAXKEYLEN keys is full and carries no C_NOEXISTS end marker; readers must
    // also stop at MAXKEYLEN, as add_keys does.
    if (nkeys < MAXKEYLEN) row[nkeys].type = C_NOEXISTS;

    const std::size_t end = s.pred_end;
    std::size_t p = s.pred_begin;
    auto skip_space = [&] {
        while (p < end && is_space(t[p])) ++p;
    };
    // Consumes one required character, or sets *err and leaves p where it was.
    auto expect = [&](char want, const char *what) {
        if (p >= end) {
            *err = "end of path inside key predicate";
            return false;
        }
        if (t[p] != want) {
            *err = format("invalid character '%c', expecting %s", t[p], what);
            return false;
        }
        ++p;
        return true;
    };
    for (;;) {
        ++p;  // the '['
        skip_space();
        std::size_t name_begin = p;
        while (p < end && !is_space(t[p]) && t[p] != '=') ++p;
        std::string key(t.substr(name_begin, p - name_begin));
        skip_space();
        if (!expect('=', "'='")) return false;
        skip_space();
        if (p >= end) {
            *err = "end of path inside key predicate";
            return false;
        }
        char quote = t[p];
        if (quote != '\'' && quote != '"') {
            *err = format("invalid character '%c', expecting quote char", quote);
            return false;
        }
        std::size_t value_begin = ++p;
        std::size_t value_end = t.find(quote, value_begin);
        // The search runs over the whole text, so a quote found at or past end belongs to a later
        // step and does not close this value.
        if (value_end == npos || value_end >= end) {
            *err = "end of path inside key predicate";
            return false;
        }

        // An empty key name, as in [='x'], is not given to the resolver. The list itself stands in
        // for the leaf; it is not its own child, so the slot search fails and the predicate is
        // reported as one for a non-key.
        const quorz_cs_node *leaf = key.empty() ? list : resolve(list, key);
        if (!leaf) {
            *err = pending_error("no such tag");
            return false;
        }
        int slot = -1;
        // The leaf must be a direct child of the list and its tag must be in the keys array; its
        // index there is the index in the row.
        for (int j = 0; leaf->parent == list && j < nkeys; ++j) {
            if (list->keys[j] == leaf->tag) slot = j;
        }
        if (slot < 0) {
            *err = format("predicate for non-key '%s' found", key.c_str());
            return false;
        }
        if (row[slot].type != C_DEFAULT) {
            *err = format("duplicate predicate for key '%s'", key.c_str());
            return false;
        }
        if (!convert_key(leaf, key, t.substr(value_begin, value_end - value_begin), &row[slot],
                         err))
            return false;

        p = value_end + 1;
        skip_space();
        if (!expect(']', "']'")) return false;
        // The span ends just after its last ']', so reaching end here means that every predicate
        // has been read.
        if (p == end) break;
        if (t[p] != '[') {
            *err = format("invalid character '%c', expecting '['", t[p]);
            return false;
        }
    }
    // A slot still marked C_DEFAULT got no predicate. The tag is printed as a number when no name
    // is known for it.
    for (int j = 0; j < nkeys; ++j) {
        if (row[j].type != C_DEFAULT) continue;
        const char *name = quorz_hash2str(list->keys[j]);
        *err = name ? format("no predicate found for key '%s'", name)
                    : format("no predicate found for key '%u'", list->keys[j]);
        return false;
    }
    return true;
}

// Fills row with the position of a key-less list step.
bool fill_position(const Step &s, string_view t, quorz_value_t *row, std::string *err) {
    // Accepts one unquoted number with optional white space around it, such as [3] or [ 3 ],
    // converted with the built-in C_INT64 type. The span can reach past the first ']', so what
    // follows the bracket is checked here too.
    const std::size_t end = s.pred_end;
    std::size_t p = s.pred_begin + 1;
    auto skip_space = [&] {
        while (p < end && is_space(t[p])) ++p;
    };
    skip_space();
    std::size_t begin = p;
    while (p < end && !is_space(t[p]) && t[p] != ']') ++p;
    if (p >= end) {
        *err = "end of path 1 inside predicate";
        return false;
    }
    string_view text = t.substr(begin, p - begin);
    quorz_type *int64 = &quorz_types[C_INT64];
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    quorz_value_t v;
    std::memset(&v, 0, sizeof v);
    if (!int64->text_to_value(int64, &ctx, text.data(), text.size(), &v)) {
        if (ctx.errstr) std::free(ctx.errstr);
        *err = format("invalid value '%.*s' for \"pseudo key\" for key-less list node",
                      static_cast<int>(text.size()), text.data());
        return false;
    }
    if (ctx.errstr) std::free(ctx.errstr);
    row[0] = v;
    // A position row holds one value, so the end marker goes straight after it.
    row[1].type = C_NOEXISTS;
    skip_space();
    if (p >= end) {
        *err = "end of path 1 inside predicate";
        return false;
    }
    if (t[p] != ']') {
        *err = format("invalid character '%c'", t[p]);
        return false;
    }
    ++p;
    skip_space();
    // Trailing text inside the span ends up here: [3][4] is reported as too many predicates, and
    // [3]x as an invalid character 'x'.
    if (p < end) {
        *err = t[p] == '[' ? std::string("too many predicates for key-less list node")
                           : format("invalid character '%c'", t[p]);
        return false;
    }
    return true;
}

// Cuts the text into steps, resolving each and checking its predicates'
// shape and the depth. False with the error set.
bool split_steps(string_view t, const quorz_cs_node *start, int rows_before,
                 std::vector<Step> &steps) {
    // Without a starting node there is nothing a relative path could be relative to. With one, the
    // text may begin with or without a '/', and its first name is looked up below start either
    // way.
    if (!start && (t.empty() || t[0] != '/')) {
        ret_err(QUORZ_ERR_BADPATH, "path must be absolute");
        return false;
    }
    if (t.empty() || t == "/") {
        ret_err(QUORZ_ERR_BADPATH, "invalid null path");
        return false;
    }
    const quorz_cs_node *cur = start;
    int rows = rows_before;
    std::size_t p = 0;
    for (bool first = true;; first = false) {
        // At the top of each round p is inside the text: at its first character in the first
        // round, at a '/' in later ones. Stepping over the '/' can reach the end, which is refused
        // so that the t[p] below stays in range.
        if (t[p] == '/') {
            ++p;
            if (p == t.size()) {
                ret_err(QUORZ_ERR_BADPATH, "invalid character '/' at end of path");
                return false;
            }
        }
        std::size_t name_end = t.find_first_of("/[", p);
        if (name_end == npos) name_end = t.size();
        // Refuses "//", a name starting with '.' (and with it "." and ".."), and a predicate with
        // no name before it, such as "/[k='x']".
        if (t[p] == '.' || t[p] == '/' || name_end == p) {
            ret_err(QUORZ_ERR_BADPATH, "invalid character '%c' at start of node name", t[p]);
            return false;
        }
        Step s;
        s.name.assign(t.substr(p, name_end - p));
        s.node = resolve(first && !start ? nullptr : cur, s.name);
        if (!s.node) return false;
        std::size_t next = name_end;
        if (is_list(s.node)) s.kind = key_count(s.node) > 0 ? Kind::Keyed : Kind::Keyless;
        if (name_end < t.size() && t[name_end] == '[') {
            if (s.kind == Kind::Plain) {
                ret_err(QUORZ_ERR_BADPATH, "predicate found for non-list node '%s'",
                        s.name.c_str());
                return false;
            }
            s.pred_begin = name_end;
            if (s.kind == Kind::Keyed) {
                std::string why;
                if (!scan_keyed(t, name_end, &s.pred_end, &why)) {
                    ret_err(QUORZ_ERR_BADPATH, "failed to parse predicates for node '%s': %s",
                            s.name.c_str(), why.c_str());
                    return false;
                }
            } else {
                s.pred_end = scan_keyless(t, name_end);
            }
            // Both scans stop at a '/' or at the end of the text, which is what the next round
            // expects.
            next = s.pred_end;
        } else if (s.kind != Kind::Plain) {
            // Each list step needs its predicates, the last one included, so a path cannot name a
            // list as a whole.
            ret_err(QUORZ_ERR_BADPATH, "no predicates found for list node '%s'", s.name.c_str());
            return false;
        }
        // A plain node takes one keypath row, a list node two: its tag and its keys or position.
        // "/a/b[k='x']/c" needs 1 + 2 + 1 = 4. The limit enforced here is what lets build fill
        // rows without checking the depth again.
        rows += s.kind == Kind::Plain ? 1 : 2;
        if (rows > MAXDEPTH) {
            ret_err(QUORZ_ERR_BADTYPE, "MAXDEPTH (%d) exceeded by data model", MAXDEPTH);
            return false;
        }
        cur = s.node;
        steps.push_back(std::move(s));
        if (next >= t.size()) return true;
        p = next;  // at a '/'
    }
}

// Builds the keypath from the steps, innermost first. Null with the error set.
quorz_hkeypath_t *build(string_view t, const std::vector<Step> &steps) {
    auto *kp = static_cast<quorz_hkeypath_t *>(quorz_malloc(sizeof(quorz_hkeypath_t)));
    if (!kp) return nullptr;
    kp->len = 0;
    kp->v[0][0].type = C_NOEXISTS;
    // Index 0 of a keypath is its innermost row, so the steps are walked backwards. "/a/b[k='x']"
    // gives v[0] = the key x, v[1] = b, v[2] = a and len 3.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Step &s = *it;
        if (s.kind != Kind::Plain) {
            quorz_value_t *row = kp->v[kp->len];
            // The row is cleared and given an end marker before it is counted in len, because a
            // failure below releases the keypath with this row in it.
            std::memset(row, 0, sizeof(quorz_value_t) * MAXKEYLEN);
            row[0].type = C_NOEXISTS;
            ++kp->len;  // a partly filled row is released with the rest
            std::string why;
            bool ok =
                s.kind == Kind::Keyed ? fill_keys(s, t, row, &why) : fill_position(s, t, row, &why);
            if (!ok) {
                quorz_free_hkeypath(kp);
                ret_err(QUORZ_ERR_BADTYPE, "failed to parse predicates for node '%s': %s",
                        s.name.c_str(), why.c_str());
                return nullptr;
            }
        }
        quorz_value_t *row = kp->v[kp->len++];
        row[0].type = C_XMLTAG;
        row[0].val.xmltag.tag = s.node->tag;
        row[0].val.xmltag.ns = s.node->ns;
        row[1].type = C_NOEXISTS;
    }
    // A keypath that fills all MAXDEPTH rows has no room for the end marker; its len alone tells
    // where it stops.
    if (kp->len < MAXDEPTH) kp->v[kp->len][0].type = C_NOEXISTS;
    return kp;
}

// ---- Text form ----

// "/prefix:name" of a node name; false with ctx->errstr set.
bool add_name(quorz_type_ctx *ctx, uint32_t ns, uint32_t tag, std::string &out) {
    const char *prefix = quorz_ns2prefix(ns);
    if (!prefix) {
        quorz_type_ctx_error(ctx, "namespace %d not found", static_cast<int>(ns));
        return false;
    }
    const char *name = quorz_hash2str(tag);
    if (!name) {
        quorz_type_ctx_error(ctx, "tag %d not found", static_cast<int>(tag));
        return false;
    }
    // Only "prefix:name" is appended. The caller has already written what goes before it: "/" for
    // a node on the path, "[" for a key inside a predicate.
    out.append(prefix).append(":").append(name);
    return true;
}

// The text of v printed by type; false with *err set.
bool print_with(quorz_type *type, const quorz_value_t *v, std::string &text, std::string *err) {
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    quorz_clear_err();
    char small[128];
    int n =
        type->value_to_text ? type->value_to_text(type, &ctx, v, small, sizeof small, nullptr) : -1;
    // The printer reports the full length as snprintf does, without the NUL. A result of 127 fits
    // the buffer; 128 or more was cut, so the value is printed again into a string of n + 1 bytes.
    if (n >= static_cast<int>(sizeof small)) {
        text.assign(static_cast<std::size_t>(n) + 1, '\0');
        int again = type->value_to_text(type, &ctx, v, text.data(), text.size(), nullptr);
        if (again < 0) {
            n = again;
        } else {
            // The second call may report another length than the first; the smaller one stays
            // within the buffer that was sized from n.
            text.resize(static_cast<std::size_t>(again < n ? again : n));
        }
    } else if (n >= 0) {
        text.assign(small, static_cast<std::size_t>(n));
    }
    if (n < 0) {
        *err = callback_error(ctx, kBadValue);
        return false;
    }
    if (ctx.errstr) std::free(ctx.errstr);
    return true;
}

// The predicates of one key row below list node list.
bool add_keys(quorz_type_ctx *ctx, const quorz_cs_node *list, const quorz_value_t *row,
              std::string &out) {
    int nvals = 0;
    while (nvals < MAXKEYLEN && row[nvals].type != C_NOEXISTS) ++nvals;
    int nkeys = key_count(list);
    std::string text, why;
    // The caller has already refused a row that starts with C_NOEXISTS, so at least one value is
    // present here. The position is written without quotes or a key name, the form fill_position
    // reads.
    if (nkeys == 0) {
        if (nvals > 1) {
            quorz_type_ctx_error(ctx, "too many keys for node %u:%u", list->ns, list->tag);
            return false;
        }
        if (!print_with(&quorz_types[C_INT64], &row[0], text, &why)) {
            quorz_type_ctx_error(ctx,
                                 "invalid value for \"pseudo key\" for key-less list node %u:%u",
                                 list->ns, list->tag);
            return false;
        }
        out.append("[").append(text).append("]");
        return true;
    }
    if (nvals < nkeys) {
        quorz_type_ctx_error(ctx, "missing keys for node %u:%u", list->ns, list->tag);
        return false;
    }
    if (nvals > nkeys) {
        quorz_type_ctx_error(ctx, "too many keys for node %u:%u", list->ns, list->tag);
        return false;
    }
    for (int j = 0; j < nkeys; ++j) {
        uint32_t tag = list->keys[j];
        const quorz_cs_node *leaf = quorz_find_cs_node_child(list, tag, list->ns);
        // A key leaf without a namespace of its own is written with the prefix of its list.
        uint32_t ns = leaf && leaf->ns ? leaf->ns : list->ns;
        if (!leaf || !leaf->type) {
            quorz_type_ctx_error(ctx, "no type information found for key %u:%u", ns, tag);
            return false;
        }
        if (!print_with(leaf->type, &row[j], text, &why)) {
            quorz_type_ctx_error(ctx, "bad value for key %u:%u: %s", ns, tag, why.c_str());
            return false;
        }
        char quote = text.find('\'') == npos ? '\'' : '"';
        out.append("[");
        if (!add_name(ctx, ns, tag, out)) return false;
        out.append("=").append(1, quote).append(text).append(1, quote).append("]");
    }
    return true;
}

}  // namespace

namespace quorz::schema {

// On entry *rows is the number of keypath rows the caller has already used, which counts against
// MAXDEPTH; a null pointer or a value of zero or less means none. On success it becomes the new
// total: 2 on entry and a text of 3 rows give 5. On failure it is left unchanged.
quorz_hkeypath_t *parse_instance_id(std::string_view text, const quorz_cs_node *start, int *rows) {
    int before = rows && *rows > 0 ? *rows : 0;
    std::vector<Step> steps;
    if (!split_steps(text, start, before, steps)) return nullptr;
    quorz_hkeypath_t *kp = build(text, steps);
    if (kp && rows) *rows = before + kp->len;
    return kp;
}

// Walks the rows from the outermost to the innermost while following the schema from cur, so a
// keypath that does not match the loaded schema is refused. Returns 0 on success. The text is
// appended to out piece by piece, so after a failure out can hold the beginning of a path.
int instance_id_text(quorz_type_ctx *ctx, const quorz_hkeypath_t *kp, std::string &out) {
    // len is used as an index into v below, so it is checked before any row is read.
    if (!kp || kp->len < 0 || kp->len > MAXDEPTH)
        return quorz_type_ctx_error(ctx, "invalid keypath length %d", kp ? kp->len : -1);
    const quorz_cs_node *cur = nullptr;
    bool keys_due = false;  // cur is a list whose key row has not come yet
    for (int i = kp->len - 1; i >= 0; --i) {
        const quorz_value_t *row = kp->v[i];
        if (row[0].type == C_NOEXISTS)
            return quorz_type_ctx_error(ctx, "unexpected C_NOEXISTS at position %d", i);
        // A row that does not start with a tag holds keys. It is valid only directly after the row
        // of a list node, which keys_due tracks.
        if (row[0].type != C_XMLTAG) {
            if (!cur) return quorz_type_ctx_error(ctx, "first element in path is not a node");
            if (!keys_due)
                return quorz_type_ctx_error(ctx, "keys found for non-list node %u:%u", cur->ns,
                                            cur->tag);
            if (!add_keys(ctx, cur, row, out)) return -1;
            keys_due = false;
            continue;
        }
        if (keys_due)
            return quorz_type_ctx_error(ctx, "no keys found for list node %u:%u", cur->ns,
                                        cur->tag);
        uint32_t tag = row[0].val.xmltag.tag, ns = row[0].val.xmltag.ns;
        const quorz_cs_node *node = nullptr;
        if (!cur) {
            for (node = quorz_find_cs_root(ns); node; node = node->next) {
                // A tag or namespace of 0 in a top-level schema node matches any value in the
                // keypath.
                if ((node->tag == 0 || node->tag == tag) && (node->ns == 0 || node->ns == ns))
                    break;
            }
            if (!node) return quorz_type_ctx_error(ctx, "top level node %u:%u not found", ns, tag);
        } else {
            node = quorz_find_cs_node_child(cur, tag, ns);
            if (!node)
                return quorz_type_ctx_error(ctx, "node %u:%u is not a child of node %u:%u", ns, tag,
                                            cur->ns, cur->tag);
        }
        out.append("/");
        // When the row carries no namespace, the one of the schema node supplies the prefix.
        if (!add_name(ctx, ns ? ns : node->ns, tag, out)) return -1;
        cur = node;
        keys_due = is_list(node);
    }
    // Reached without a node when the keypath has length 0.
    if (!cur) return quorz_type_ctx_error(ctx, "first element in path is not a node");
    // A list as the innermost node without a key row is refused, just as the parser refuses a list
    // without predicates.
    if (keys_due)
        return quorz_type_ctx_error(ctx, "no keys found for list node %u:%u", cur->ns, cur->tag);
    return 0;
}

}  // namespace quorz::schema

quorz_hkeypath_t *quorz_instance_id_to_hkeypath(char *text, const struct quorz_cs_node *start,
                                                int *rows) {
    if (!text) {
        ret_err(QUORZ_ERR_BADPATH, "invalid null path");
        return nullptr;
    }
    // The strings and the step vector can throw when memory runs out; the caller gets a library
    // error and null instead of an exception.
    try {
        return quorz::schema::parse_instance_id(text, start, rows);
    } catch (const std::bad_alloc &) {
        ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        return nullptr;
    }
}

struct quorz_type *quorz_leaf_list_item_type(const struct quorz_cs_node *node) {
    if (!node || !(node->flags & QUORZ_CS_IS_LEAF_LIST)) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Not a leaf-list");
        return nullptr;
    }
    int depth = 0;
    // The list type may be an ancestor of the node's own type, so the parent chain is searched.
    // The limit of 256 types ends the walk even if the chain were to loop.
    for (quorz_type *t = node->type; t && depth < 256; t = t->parent, ++depth) {
        // opaque may be read as a quorz_list_type only when the validate callback shows that this
        // is a list type; for other types it can hold something else.
        if (t->validate != quorz_list_validate) continue;
        auto *cell = static_cast<const quorz_list_type *>(t->opaque);
        if (cell && cell->item) return cell->item;
        // The first list type found decides: if it has no item type, the search ends with the "not
        // loaded" error and does not go on to its parents.
        break;
    }
    ret_err(QUORZ_ERR_UNAVAILABLE, "Type information not loaded");
    return nullptr;
}

namespace {

// Entry 34 of the built-in type table: text to C_OBJECTREF. The keypath is
// owned by the value; failures leave the library error set.
int objref_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text, std::size_t len,
                         quorz_value_t *v) {
    (void)self, (void)ctx;
    if (!text || !v) return 0;
    try {
        quorz_hkeypath_t *kp =
            quorz::schema::parse_instance_id(string_view(text, len), nullptr, nullptr);
        // No text is left in ctx. The library error set by the parser carries the reason, and
        // callback_error picks it up from there. v has not been touched at this point.
        if (!kp) return 0;
        v->type = C_OBJECTREF;
        v->val.hkp = kp;
        return 1;
    } catch (const std::bad_alloc &) {
        ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        return 0;
    }
}

// Entry 34: the instance-identifier text form of a C_OBJECTREF value, written
// snprintf-style; -1 with ctx->errstr set when the keypath does not fit the
// schema.
int objref_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v, char *buf,
                         std::size_t size, const char **strp) {
    (void)self, (void)strp;
    // Nothing is put in ctx for a value of the wrong type, so print_with falls back to its general
    // message.
    if (!v || v->type != C_OBJECTREF) return -1;
    try {
        std::string out;
        if (quorz::schema::instance_id_text(ctx, v->val.hkp, out) < 0) return -1;
        if (buf && size > 0) {
            // Copies what fits and keeps one byte for the NUL. With size 8 and a text of 10 bytes,
            // 7 bytes and the NUL are written and 10 is returned, which tells the caller to retry
            // with a larger buffer. A null buf or size 0 only measures.
            std::size_t n = out.size() < size ? out.size() : size - 1;
            std::memcpy(buf, out.data(), n);
            buf[n] = '\0';
        }
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc &) {
        return quorz_type_ctx_error(ctx, "Failed to allocate");
    }
}

// Constant-initialized with static storage, so it is ready before the load-time initializer below
// passes its address on, and the address stays valid while the library is loaded.
const quorz_type_objref_forms kObjrefForms = {objref_text_to_value, objref_value_to_text};

// The forms are handed over when the library is loaded, and again by every
// schema installation (which also links this file into static programs).
[[maybe_unused]] const bool g_objref_forms_installed =
    (quorz_type_set_objref_forms(&kObjrefForms), true);

}  // namespace

// Passes the same table as the load-time initializer, so a repeated call hands over identical
// callbacks.
void quorz::schema::install_objref_forms() {
    quorz_type_set_objref_forms(&kObjrefForms);
}
