// The text of keypath terms in traces, and printing terms to stderr.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <quorz/path.h>
#include <quorz/schema.h>

#include "base/diag.h"
#include "schema/state.h"
#include "term/printer.h"
#include "value/value_term.h"
#include "wire/wire.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace {

// Appends text with snprintf rules: the full length is counted even when
// the buffer is full.
class PathText {
  public:
    PathText(char *buf, std::size_t size) : buf_(buf), size_(size) {
        // With size 0 the buffer is not touched at all, so a caller may pass it only to learn the
        // length.
        if (size_) buf_[0] = '\0';
    }
    void add(const char *bytes, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            // Stores a byte only if its terminator fits too, so the buffer ends in a zero after
            // every step: with size 4, "abcd" is kept as "abc" while length() says 4.
            if (len_ + 1 < size_) {
                buf_[len_] = bytes[k];
                buf_[len_ + 1] = '\0';
            }
            ++len_;
        }
    }
    void add(const char *s) { add(s, std::strlen(s)); }
    void addf(const char *fmt, unsigned v) {
        char tmp[32];
        // The longest text the callers here produce is "<4294967295>", 12 characters, so n never
        // exceeds tmp.
        int n = std::snprintf(tmp, sizeof tmp, fmt, v);
        add(tmp, static_cast<std::size_t>(n));
    }
    std::size_t length() const { return len_; }

  private:
    char *buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};

// A tag without a known name prints as its number, 42 as <42>. The schema is asked only once it is
// loaded.
void tag_name(PathText &out, uint32_t tag) {
    const char *name = quorz::schema::loaded() ? quorz_hash2str(tag) : nullptr;
    if (name) {
        out.add(name);
    } else {
        out.addf("<%u>", tag);
    }
}

void ns_prefix(PathText &out, uint32_t ns) {
    const char *prefix = quorz::schema::loaded() ? quorz_ns2prefix(ns) : nullptr;
    if (prefix) {
        out.add(prefix);
    } else {
        out.addf("<%u>", ns);
    }
    out.add(":", 1);
}

// Binary keys are copied as they are; the others are decoded first. False, with nothing added,
// when the key does not decode.
bool key_text(PathText &out, const Term &key) {
    if (key.kind == Kind::Binary) {
        out.add(key.bytes, key.size);
        return true;
    }
    quorz_value_t v;
    if (!quorz_term_to_value(key, &v)) return false;
    char text[512];
    // Without a schema, keys print as terms: the value printer would name
    // nothing.
    if (quorz::schema::loaded()) {
        // The printer may return the full length of a text it had to cut, or a negative number.
        // The clamp keeps add() within the at most 511 bytes present in text.
        int n = quorz_pp_value(text, sizeof text, &v);
        out.add(text, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1));
    } else {
        std::size_t n = quorz::term::print_term(key, text, sizeof text);
        out.add(text, n);
    }
    quorz_release_decoded_value(&v);
    return true;
}

// Picks the form by the term's shape. False ends the path in format_path, and what was already
// added stays in the buffer.
bool element(PathText &out, const Term &e) {
    if (e.is_int()) {
        tag_name(out, static_cast<uint32_t>(e.low64()));
    } else if (e.is_atom()) {
        out.add(e.bytes, e.size);
    } else if (e.kind == Kind::Binary) {
        out.add(e.bytes, e.size);
    } else if (e.is_cons() && e.size == 1 && !e.tail().is_nil()) {
        // An improper pair [Ns|Tag] is a tag with its namespace: [5|7] prints as <5>:<7> without a
        // schema.
        const Term &head = e[0];
        const Term &tail = e.tail();
        if (head.is_int() && tail.is_int()) {
            ns_prefix(out, static_cast<uint32_t>(head.low64()));
            tag_name(out, static_cast<uint32_t>(tail.low64()));
        } else if (head.is_atom() && tail.is_atom()) {
            out.add(head.bytes, head.size);
            out.add(":", 1);
            out.add(tail.bytes, tail.size);
        } else {
            return false;
        }
    } else if (e.is_cons() && e.size == 1 && e.tail().is_nil()) {
        // A proper list of one integer keeps its brackets, [3] as [3], which sets it apart from a
        // tag.
        out.add("[", 1);
        if (e[0].is_int()) {
            out.addf("%u", static_cast<unsigned>(e[0].low64()));
        } else {
            return false;
        }
        out.add("]", 1);
    } else if (e.kind == Kind::Tuple) {
        // The keys of a list entry, separated by spaces: two binary keys a and b print as {a b}.
        out.add("{", 1);
        for (uint32_t k = 0; k < e.size; ++k) {
            if (k) out.add(" ", 1);
            if (!key_text(out, e[k])) {
                quorz_internal_error("Unexpected term to format_path_keys()\n");
                return true;  // the text so far is kept
            }
        }
        out.add("}", 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Returns the full length, which may be size or more when the text was cut. A null kp gives an
// empty text and 0, even for an absolute path; an empty list gives "/" if absolute and "" if
// relative.
std::size_t format_path(bool relative, const Term *kp, char *buf, std::size_t size) {
    PathText out(buf, size);
    if (!kp) return 0;
    if (!relative) out.add("/", 1);
    if (kp->is_nil()) return out.length();
    if (!kp->is_cons()) {
        quorz_internal_error("Unexpected term to format_path()\n");
        return out.length();
    }
    for (uint32_t k = 0; k < kp->size; ++k) {
        if (k) out.add("/", 1);
        if (!element(out, (*kp)[k])) {
            quorz_internal_error("Unexpected term to format_path()\n");
            break;
        }
    }
    return out.length();
}

void quorz_print_term(const Term &t) {
    // Static, to keep 64 KiB off the stack, and per thread, so that concurrent calls do not
    // overwrite each other's text.
    static thread_local char text[65536];
    quorz::term::print_term(t, text, sizeof text);
    std::fprintf(stderr, "%s\n", text);
}
