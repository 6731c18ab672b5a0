// Path formats: the formatter that expands a printf-like path into path text
// (quorz_format_keypath, quorz_format_path), resolving the path as it goes
// so that keys are printed by their schema types, and the lookup of a
// formatted path.
#include <arpa/inet.h>
#include <quorz/path.h>

#include <cstring>
#include <string>

#include "base/diag.h"
#include "path/pp_internal.h"

namespace {

// The mode also decides what brackets accept. In Path mode only %d and %u are expanded between '['
// and ']', and another '%' there ends the run with false; Keypath mode expands every conversion in
// that place.
enum class Mode {
    Keypath,  // quorz_format_keypath: %x always printed as a key
    Path,     // quorz_format_path: %x outside braces with quorz_pp_value
};

// Expands one format while following the path it writes.
class Formatter {
public:
    // With drop_keys set, conversions inside braces still take their arguments but write nothing,
    // while literal text in the braces is kept.
    Formatter(TextOut &out, Mode mode, bool drop_keys) : out_(out), mode_(mode), drop_(drop_keys) {}

    // false when the format is refused (a conversion other than %d in brackets).
    bool run(const char *fmt, va_list args);

private:
    // Writes one character and advances the path state with it. Literal text and expanded
    // arguments both go through here, so an argument holding '/' or '{' moves the state just as
    // the format would.
    void emit(char c);
    void emit(std::string_view s) {
        for (char c : s) emit(c);
    }
    void end_component();
    void value(const quorz_value_t *v);

    TextOut &out_;
    Mode mode_;
    bool drop_;
    // Schema node of the path written so far, null while nothing has been resolved. A relative
    // path has no starting node, so it stays null there and keys are printed without a type.
    const quorz_cs_node *cur_ = nullptr;
    const quorz_cs_node *list_ = nullptr;  // the list being keyed inside braces
    std::string comp_;                      // the component being written
    // Set when the text begins with '/', so that the first component is looked up from the root
    // instead of from cur_.
    bool absolute_ = false;
    bool in_braces_ = false, in_brackets_ = false, quoted_ = false, escaped_ = false;
    // Index of the key being written inside the braces, advanced by each space outside quotes.
    int key_ = 0;
};

void Formatter::end_component() {
    if (!comp_.empty()) {
        // The lookup serves only to choose key types, so the caller's quorz_errno is put back
        // whatever the lookup does to it.
        int saved = quorz_errno;
        if (absolute_) {
            cur_ = quorz_find_cs_node_path(nullptr, ("/" + comp_).c_str());
        } else if (cur_) {
            cur_ = quorz_find_cs_node_path(cur_, comp_.c_str());
        }
        quorz_errno = saved;
    }
    comp_.clear();
    absolute_ = false;
}

void Formatter::emit(char c) {
    out_.add(c);
    if (in_braces_) {
        // An escaped character is consumed here without being examined, so \" inside a quoted key
        // does not end the quotes.
        if (escaped_) {
            escaped_ = false;
        } else if (quoted_ && c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            quoted_ = !quoted_;
        } else if (!quoted_ && c == ' ') {
            // For {"a b" 5} only the second space counts, because the first one is quoted; 5 is
            // therefore key 1.
            ++key_;
        } else if (!quoted_ && c == '}') {
            in_braces_ = false;
            list_ = nullptr;
        }
        return;
    }
    if (in_brackets_) {
        if (c == ']') in_brackets_ = false;
        return;
    }
    if (c == '/') {
        // The character has already been added, so a length of 1 means that this '/' is the first
        // one of the text.
        bool leading = comp_.empty() && !cur_ && out_.length() == 1;
        end_component();
        if (leading) absolute_ = true;
    } else if (c == '{') {
        // The name before the brace must be resolved first, since list_ is taken from cur_. In
        // "/servers/server{%x}" this makes server the list whose first key types the value.
        end_component();
        in_braces_ = true;
        quoted_ = escaped_ = false;
        key_ = 0;
        list_ = cur_;
    } else if (c == '[') {
        end_component();
        in_brackets_ = true;
    } else {
        comp_.push_back(c);
    }
}

void Formatter::value(const quorz_value_t *v) {
    char text[8192];
    TextOut tmp(text, sizeof text);
    if (in_braces_) {
        pp_key(tmp, v, key_type(list_, key_), list_ != nullptr);
    } else if (mode_ == Mode::Keypath) {
        pp_key(tmp, v, nullptr, false);
    } else {
        pp_value(tmp, v);
    }
    // The value is rendered apart and then emitted character by character, so that its quotes and
    // escapes update the brace state.
    emit(tmp.written());
}

bool Formatter::run(const char *fmt, va_list args) {
    const char *p = fmt;
    // A keypath argument only at the very start.
    if (p[0] == '%' && (p[1] == 'h' || (p[1] == '*' && p[2] == 'h'))) {
        int n = -1;
        if (p[1] == '*') {
            n = va_arg(args, int);
            p += 3;
        } else {
            p += 2;
        }
        const auto *kp = va_arg(args, const quorz_hkeypath_t *);
        if (n < 0) n = kp ? kp->len : 0;
        char text[8192];
        int len = quorz_pp_kpath_len(text, sizeof text, kp, n);
        // The returned length can exceed the buffer, so the view is cut to the 8191 characters
        // that fit. The text bypasses emit because the next line sets the schema position directly
        // from the keypath.
        out_.add(std::string_view(text, static_cast<std::size_t>(len) < sizeof text ? static_cast<std::size_t>(len) : sizeof text - 1));
        cur_ = kp ? find_val_schema(kp, n) : nullptr;
    }
    for (; *p; ++p) {
        if (*p != '%') {
            emit(*p);
            continue;
        }
        // Dropping affects output only. Each branch below still fetches its arguments, or the
        // later conversions would read the wrong ones.
        bool dropped = in_braces_ && drop_;
        char num[64];
        if (p[1] == 'd' || p[1] == 'u') {
            if (p[1] == 'd') {
                std::snprintf(num, sizeof num, "%d", va_arg(args, int));
            } else {
                std::snprintf(num, sizeof num, "%u", va_arg(args, unsigned));
            }
            if (!dropped) emit(num);
            ++p;
            continue;
        }
        if (in_brackets_ && mode_ == Mode::Path) return false;
        if (p[1] == 's') {
            const char *s = va_arg(args, const char *);
            if (!dropped && s) emit(s);
            ++p;
        } else if (std::strncmp(p + 1, "ip4", 3) == 0 || std::strncmp(p + 1, "ip6", 3) == 0) {
            int family = p[3] == '4' ? AF_INET : AF_INET6;
            const void *addr = va_arg(args, const void *);
            char text[INET6_ADDRSTRLEN] = "";
            if (addr) inet_ntop(family, addr, text, sizeof text);
            if (!dropped) emit(text);
            p += 3;
        } else if (p[1] == 'x') {
            const auto *v = va_arg(args, const quorz_value_t *);
            if (!dropped && v) value(v);
            ++p;
        } else if (p[1] == '*' && p[2] == 'x') {
            int n = va_arg(args, int);
            const auto *vs = va_arg(args, const quorz_value_t *);
            for (int k = 0; !dropped && vs && k < n; ++k) {
                // This space goes through emit and so advances key_, which gives the next value
                // the type of the next key.
                if (k) emit(' ');
                value(&vs[k]);
            }
            p += 2;
        } else {
            // Only the '%' is consumed, so in "%z" the z follows as ordinary text in the next
            // round.
            emit('%');  // any other sequence stands for itself
        }
    }
    end_component();
    return true;
}

}  // namespace

int quorz_vformat_keypath(char *buf, int size, const char *fmt, va_list args) {
    TextOut out(buf, size);
    if (!fmt) return 0;
    Formatter f(out, Mode::Keypath, false);
    va_list copy;
    va_copy(copy, args);
    // The result needs no check, because run returns false only in Path mode.
    f.run(fmt, copy);
    va_end(copy);
    return out.length();
}

int quorz_format_keypath(char *buf, int size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = quorz_vformat_keypath(buf, size, fmt, args);
    va_end(args);
    return n;
}

int quorz_format_path(const char *fmt, char *buf, int size, va_list args, int drop_keys) {
    TextOut out(buf, size);
    if (!fmt) return 0;
    Formatter f(out, Mode::Path, drop_keys != 0);
    va_list copy;
    va_copy(copy, args);
    bool ok = f.run(fmt, copy);
    va_end(copy);
    if (!ok) {
        // Text written before the refusal is discarded, so the caller does not see half a path.
        if (size > 0) buf[0] = '\0';
        return 0;
    }
    return out.length();
}

struct quorz_cs_node *quorz_find_cs_node_fmt(const struct quorz_cs_node *start, const char *fmt,
                                             ...) {
    char path[8192];
    va_list args;
    va_start(args, fmt);
    // Keys are dropped because the lookup goes by schema names: "/servers/server{%s}" becomes
    // "/servers/server{}".
    int n = quorz_format_path(fmt, path, sizeof path, args, 1);
    va_end(args);
    // A length of 8192 or more means that the path was cut, and a cut path could name a different
    // node.
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return nullptr;
    return quorz_find_cs_node_path(start, path);
}
