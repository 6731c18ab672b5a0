// Turning path formats into path terms: the format is expanded into text
// (values inside braces kept aside as value terms), then cut into elements.
#include "path/path_term.h"

#include <arpa/inet.h>
#include <quorz/path.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "path/pp_internal.h"
#include "value/key_text.h"
#include "value/value_term.h"

using quorz::term::Encoder;

namespace {

// Room for the expanded text. Expanded::add refuses a piece that would bring the total to this
// size, so at most 8191 bytes are held.
constexpr std::size_t kPathBuffer = 8192;
// The byte is reserved: expand refuses a format that contains it, since key_element would take it
// for a value.
constexpr char kValueMark = '\x01';  // stands for the next value term in the text
constexpr int kMaxKeyParts = 8;

// Result of expand and input of elements: path text in which each value kept aside is a single
// mark. The values are pointers into the caller's arguments, so they must outlive the encoding.
struct Expanded {
    std::vector<const quorz_value_t *> values;  // one per kValueMark, in order
    const quorz_hkeypath_t *kp = nullptr;
    // Number of rows used from kp, counted from the top of the keypath; expand keeps it at or
    // below kp->len.
    int kp_rows = 0;
    bool overflow = false;

    std::string_view text() const { return {text_, len_}; }
    void add(std::string_view s) {
        if (len_ + s.size() >= kPathBuffer) {
            // A piece that does not fit is left out whole. The flag stays set, so expand fails
            // even if a later, shorter piece would fit.
            overflow = true;
            return;
        }
        std::memcpy(text_ + len_, s.data(), s.size());
        len_ += s.size();
    }

  private:
    char text_[kPathBuffer];
    std::size_t len_ = 0;
};

bool bad_path() {
    quorz_set_errno(QUORZ_ERR_BADPATH);
    return false;
}

// Tells whether the text ends inside an open key. It scans from the start on each call, because
// braces, quotes and escapes may come from literal text as well as from arguments.
bool inside_braces(std::string_view text) {
    bool in = false, quoted = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (in && quoted && c == '\\') {
            // Steps over the escaped character, so \" does not close the quotes.
            ++k;
        } else if (in && c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '{') {
            in = true;
        } else if (!quoted && c == '}') {
            in = false;
        }
    }
    return in;
}

// Adds one %x argument. Inside braces, strings and buffers become quoted key text and other types
// are kept aside to be encoded as typed terms; outside braces every value is printed as text.
void put_value(Expanded &e, const quorz_value_t *v) {
    if (inside_braces(e.text())) {
        if (v->type == C_STR || v->type == C_BUF) {
            std::string_view text = v->type == C_STR
                                        ? std::string_view(v->val.s ? v->val.s : "")
                                        : std::string_view(reinterpret_cast<char *>(v->val.buf.ptr),
                                                           v->val.buf.ptr ? v->val.buf.size : 0);
            char small[512];
            std::size_t n = quorz_key_text(small, sizeof small, text);
            // quorz_key_text returns the length it needs. With a result of 512 or more the small
            // buffer was too short, and a second pass writes into one of exactly n + 1 bytes.
            if (n < sizeof small) {
                e.add(std::string_view(small, n));
            } else {
                std::string big(n + 1, '\0');
                quorz_key_text(big.data(), big.size(), text);
                e.add(std::string_view(big.data(), n));
            }
        } else {
            // The value and its mark are added together, so the first mark in the text belongs to
            // values[0], the second to values[1], and so on.
            e.values.push_back(v);
            e.add(std::string_view(&kValueMark, 1));
        }
        return;
    }
    char text[kPathBuffer];
    int n = quorz_pp_value(text, sizeof text, v);
    // A printed value that was cut counts as overflow, and nothing of it is added.
    if (n >= static_cast<int>(sizeof text)) e.overflow = true;
    e.add(std::string_view(text,
                           n < static_cast<int>(sizeof text) ? static_cast<std::size_t>(n) : 0));
}

// Expands the format into e. In contrast to the formatter in path_format.cc, a null argument makes
// the path fail instead of being skipped.
bool expand(Expanded &e, const char *fmt, va_list args) {
    const char *p = fmt;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p[0] == '%' && (p[1] == 'h' || (p[1] == '*' && p[2] == 'h'))) {
        int n = -1;
        if (p[1] == '*') {
            n = va_arg(args, int);
            p += 3;
        } else {
            p += 2;
        }
        e.kp = va_arg(args, const quorz_hkeypath_t *);
        if (!e.kp) return false;
        e.kp_rows = n < 0 ? e.kp->len : n;
        // Asking for more rows than the keypath has is an error, not a request for all of them.
        if (e.kp_rows > e.kp->len) return false;
    }
    for (; *p; ++p) {
        if (*p == kValueMark) return false;
        if (*p != '%') {
            const char *run = p;  // literal text up to the next conversion
            while (p[1] && p[1] != '%' && p[1] != kValueMark) ++p;
            // p stands on the last character of the run, hence the + 1; the loop's own ++p then
            // moves to the next conversion or to a mark, which is refused above.
            e.add(std::string_view(run, static_cast<std::size_t>(p + 1 - run)));
            continue;
        }
        char num[64];
        if (p[1] == 'd') {
            std::snprintf(num, sizeof num, "%d", va_arg(args, int));
            e.add(num);
            ++p;
        } else if (p[1] == 'u') {
            std::snprintf(num, sizeof num, "%u", va_arg(args, unsigned));
            e.add(num);
            ++p;
        } else if (p[1] == 's') {
            const char *s = va_arg(args, const char *);
            if (!s) return false;
            e.add(s);
            ++p;
        } else if (std::strncmp(p + 1, "ip4", 3) == 0 || std::strncmp(p + 1, "ip6", 3) == 0) {
            int family = p[3] == '4' ? AF_INET : AF_INET6;
            const void *addr = va_arg(args, const void *);
            char text[INET6_ADDRSTRLEN];
            if (!addr || !inet_ntop(family, addr, text, sizeof text)) return false;
            e.add(text);
            p += 3;
        } else if (p[1] == 'x') {
            const auto *v = va_arg(args, const quorz_value_t *);
            if (!v) return false;
            put_value(e, v);
            ++p;
        } else if (p[1] == '*' && p[2] == 'x') {
            int n = va_arg(args, int);
            const auto *vs = va_arg(args, const quorz_value_t *);
            // An empty array may come with a null pointer, since no element is read.
            if (n < 0 || (n > 0 && !vs)) return false;
            for (int k = 0; k < n; ++k) {
                if (k) e.add(" ");
                put_value(e, &vs[k]);
            }
            p += 2;
        } else {
            e.add("%");
        }
        if (e.overflow) return false;
    }
    // Literal runs skip the check inside the loop, so an overflow in the last of them is caught
    // here.
    return !e.overflow;
}

// A name element: name -> atom, prefix:name -> [prefix | name].
bool name_element(Encoder &enc, std::string_view comp) {
    // Only the first colon separates: "a:b:c" gives prefix a and name "b:c".
    std::size_t colon = comp.find(':');
    if (colon == std::string_view::npos) {
        if (comp.empty()) return false;
        enc.atom(comp);
        return enc.ok();
    }
    std::string_view prefix = comp.substr(0, colon), name = comp.substr(colon + 1);
    if (prefix.empty() || name.empty()) return false;
    enc.cons_header();
    enc.atom(prefix);
    enc.atom(name);
    return enc.ok();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "{...}": literal stretches become binaries, marked values their terms.
// The tuple's arity is written once its parts are counted.
bool key_element(Encoder &enc, std::string_view body, const Expanded &e, std::size_t &next_value) {
    std::size_t head = enc.mark();
    // Placeholder arity, overwritten at the end once the parts are counted.
    enc.tuple_header(0);
    int count = 0;
    std::size_t start = 0;
    auto stretch = [&](std::size_t end) {
        std::string_view s = trim(body.substr(start, end - start));
        // Blank stretches add no part, so the space between two marked values does not become a
        // key.
        if (s.empty()) return true;
        enc.binary(s);
        return ++count <= kMaxKeyParts;
    };
    // k runs up to body.size() inclusive, so the stretch after the last mark is written too. For a
    // body of "80 " and a mark, "80" becomes a binary, the value its term, and the empty rest
    // nothing, which gives arity 2.
    for (std::size_t k = 0; k <= body.size(); ++k) {
        if (k < body.size() && body[k] != kValueMark) continue;
        if (!stretch(k)) return false;
        if (k < body.size()) {
            // next_value is shared by all keys of the path, so a second key continues with the
            // values the first one left.
            if (next_value >= e.values.size() || !val_to_term(enc, e.values[next_value++]))
                return false;
            if (++count > kMaxKeyParts) return false;
            start = k + 1;
        }
    }
    if (count == 0 || !enc.ok()) return false;
    // head is an offset and is turned into a pointer only now that the parts are written. The
    // count is between 1 and kMaxKeyParts here, so it fits the arity byte.
    Encoder::Run::small_tuple_header(enc.data() + head, static_cast<uint8_t>(count));
    return true;
}

// "[N]": [N] with N a decimal number, white space around it allowed.
bool position_element(Encoder &enc, std::string_view body) {
    std::string_view digits = trim(body);
    if (digits.empty() || digits.size() > 63) return false;
    int64_t n = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        // Keeps n * 10 + 9 within int64_t. The bound is 922337203685477579, so the largest
        // position accepted is 9223372036854775799.
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (c - '0');
    }
    enc.list_header(1);
    enc.int64(n);
    enc.nil();
    return enc.ok();
}

// Cuts the text into elements written to elems; counts them.
bool elements(Encoder &elems, uint32_t &count, std::string_view text, const Expanded &e) {
    std::size_t i = 0, next_value = 0;
    while (i < text.size()) {
        if (text[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != '/' && text[end] != '{' && text[end] != '[') ++end;
        // A path such as "/{x}" fails here, because the name before the brace is empty.
        if (!name_element(elems, text.substr(i, end - i))) return false;
        ++count;
        i = end;
        if (i < text.size() && text[i] == '{') {
            bool quoted = false;
            std::size_t k = i + 1;
            for (; k < text.size(); ++k) {
                // Quotes are followed so that a '}' or '/' inside a quoted key does not end it.
                if (quoted && text[k] == '\\') {
                    ++k;
                } else if (text[k] == '"') {
                    quoted = !quoted;
                } else if (!quoted && text[k] == '}') {
                    break;
                }
            }
            // The closing brace is missing. k can also lie one past the end when the text stops
            // right after a backslash.
            if (k >= text.size()) return false;
            if (!key_element(elems, text.substr(i + 1, k - i - 1), e, next_value)) return false;
            ++count;
            i = k + 1;
        } else if (i < text.size() && text[i] == '[') {
            std::size_t k = text.find(']', i);
            if (k == std::string_view::npos) return false;
            if (!position_element(elems, text.substr(i + 1, k - i - 1))) return false;
            ++count;
            i = k + 1;
        } else {
            continue;
        }
        if (i < text.size() && text[i] != '/') return false;  // only "/" or the end after ] or }
    }
    // A value left over was marked somewhere other than in a key, so the path is refused.
    return next_value == e.values.size();
}

}  // namespace

bool quorz_path_to_term(Encoder &enc, int *relative, const char *fmt, va_list args) {
    if (!fmt || !*fmt) {
        if (relative) *relative = 1;
        enc.list_header(1);
        enc.atom(".");
        enc.nil();
        return enc.ok();
    }
    Expanded e;
    va_list copy;
    va_copy(copy, args);
    // Runs before anything is written to enc, so a failure here needs no rewind.
    bool ok = expand(e, fmt, copy);
    va_end(copy);
    if (!ok) return bad_path();
    // The elements are written behind a list header whose count is set
    // once they are counted.
    std::size_t head = enc.mark();
    // The count 1 is provisional. It is replaced below, or the header is removed when there are no
    // elements.
    enc.list_header(1);
    uint32_t count = 0;
    auto failed = [&] {
        enc.rewind(head);
        return bad_path();
    };
    if (e.kp) {
        // The keypath's rows come first and the elements of the remaining text follow in the same
        // list.
        if (quorz_hkeypath_rows_to_terms(enc, e.kp, e.kp_rows, true) < 0) return failed();
        count += static_cast<uint32_t>(e.kp_rows);
    }
    std::string_view text = e.text();
    // A keypath argument makes the path absolute even when no text follows it.
    bool absolute = e.kp != nullptr || (!text.empty() && text[0] == '/');
    if (!elements(enc, count, text, e) || !enc.ok()) return failed();
    if (relative) *relative = absolute ? 0 : 1;
    if (count == 0) {
        // A path such as "/" has no elements, and an empty list is the nil alone, without a
        // header.
        enc.rewind(head);
    } else {
        Encoder::Run::list_header(enc.data() + head, count);
    }
    enc.nil();
    if (!enc.ok()) return failed();
    return true;
}

bool quorz_choice_path_to_term(Encoder &enc, const char *text) {
    if (!text) return bad_path();
    if (text[0] == '/') {
        ret_err(QUORZ_ERR_BADPATH, "Choice path cannot start with '/'");
        return false;
    }
    // Elements go to an encoder of their own because the list header, which needs their count, has
    // to come first in enc.
    Encoder elems;
    int count = 0;
    std::string_view rest(text);
    while (!rest.empty() && count < 256) {
        std::size_t slash = rest.find('/');
        std::string_view comp = rest.substr(0, slash);
        // Empty components are skipped, so "c1//c2" gives the same list as "c1/c2".
        if (!comp.empty()) {
            if (!name_element(elems, comp)) return bad_path();
            ++count;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (!elems.ok()) {
        ret_err(QUORZ_ERR_MALLOC, "Cannot allocate");
        return false;
    }
    enc.list_header(static_cast<uint32_t>(count));
    if (count > 0) {
        enc.raw({elems.data(), elems.size()});
        enc.nil();
    }
    return enc.ok();
}
