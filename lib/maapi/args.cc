// The argument elements that check what they are given.
#include "maapi/args.h"

#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "path/path_term.h"
#include "value/value_term.h"

namespace quorz::maapi {

namespace {

constexpr std::size_t kMaxAtom = 255;

const char *shown(const char *fmt) {
    return fmt ? fmt : "";
}

}  // namespace

bool missing(const Call &c, const char *what) {
    ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL %s argument to %s", what, c.name);
    return false;
}

bool bad_count(const Call &c, int n) {
    ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid count %d to %s", n, c.name);
    return false;
}

bool encoded(const Encoder &e, const char *oom_text) {
    if (e.ok()) return true;
    if (e.out_of_memory()) {
        ret_err(QUORZ_ERR_MALLOC, "%s", oom_text);
    } else {
        quorz_internal_error("failed to encode");
    }
    return false;
}

void mask_whole(const quorz::term::Term &, quorz::term::Secrets &out) {
    out.add_all();
}

bool Bin::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "text");
    e.binary(std::string_view(text));
    return encoded(e, "Cannot allocate");
}

bool BinOrUndefined::put(Encoder &e, Call &c) const {
    if (!text) {
        e.atom("undefined");
        return true;
    }
    return Bin(text).put(e, c);
}

bool BinOrEmpty::put(Encoder &e, Call &c) const {
    return Bin(text ? text : "").put(e, c);
}

bool Bins::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !texts)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        if (!Bin(texts[k]).put(e, c)) return false;
    }
    if (n > 0) e.nil();
    return true;
}

bool UInts::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !v)) return bad_count(c, n);
    e.list_header(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) e.uint64(v[k]);
    if (n > 0) e.nil();
    return true;
}

bool AtomText::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "text");
    if (std::strlen(text) > kMaxAtom) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Text too long for an atom in %s", c.name);
        return false;
    }
    e.atom(text);
    return true;
}

bool Address::put(Encoder &e, Call &c) const {
    if (!ip) return missing(c, "address");
    if (ip->af == AF_INET) {
        const auto *b = reinterpret_cast<const uint8_t *>(&ip->ip.v4);
        e.tuple_header(4);
        for (int k = 0; k < 4; ++k) e.uint64(b[k]);
        return true;
    }
    if (ip->af == AF_INET6) {
        const auto *b = reinterpret_cast<const uint8_t *>(&ip->ip.v6);
        e.tuple_header(8);
        for (int k = 0; k < 8; ++k) e.uint64(static_cast<uint64_t>(b[2 * k]) << 8 | b[2 * k + 1]);
        return true;
    }
    ret_err(QUORZ_ERR_PROTOUSAGE, "Unknown address family %d", ip->af);
    return false;
}

bool Ident::put(Encoder &e, Call &c) const {
    if (!id || (!id->ident1 && !id->ident2 && !id->ident3 && !id->ident4)) {
        e.atom("undefined");
        return true;
    }
    e.tuple_header(4);
    for (const char *text : {id->ident1, id->ident2, id->ident3, id->ident4}) {
        if (!BinOrUndefined(text).put(e, c)) return false;
    }
    return true;
}

bool SessionUser::put(Encoder &e, Call &c) const {
    if (username) return Bin(username).put(e, c);
    if (context && std::strcmp(context, "system") == 0) return Bin("system").put(e, c);
    ret_err(QUORZ_ERR_PROTOUSAGE, "A user name is required unless the context is \"system\"");
    return false;
}

bool Value::put(Encoder &e, Call &c) const {
    if (!v) return missing(c, "value");
    return val_to_term(e, v);
}

bool Values::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !v)) return bad_count(c, n);
    return quorz_values_to_term(e, v, n, tuple);
}

bool TagValues::put(Encoder &e, Call &c) const {
    if (n < 0 || (n > 0 && !tv)) return bad_count(c, n);
    return quorz_tag_values_to_term(e, tv, n, false);
}

bool Path::put(Encoder &e, Call &c) const {
    int relative = 0;
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad path <%s>", shown(fmt));
        return false;
    }
    c.relative = relative != 0;
    return true;
}

bool Choice::put(Encoder &e, Call &c) const {
    if (!text) return missing(c, "choice");
    return quorz_choice_path_to_term(e, text);  // code 8 or 20 with its own text
}

bool Where::put(Encoder &e, Call &c) const {
    switch (where) {
        case MAAPI_MOVE_FIRST:
            e.atom("first");
            return true;
        case MAAPI_MOVE_LAST:
            e.atom("last");
            return true;
        case MAAPI_MOVE_BEFORE:
        case MAAPI_MOVE_AFTER:
            e.tuple_header(2);
            e.atom(where == MAAPI_MOVE_BEFORE ? "before" : "after");
            return Values(keys, n, true).put(e, c);
        default:
            ret_err(QUORZ_ERR_PROTOUSAGE, "Bad 'where' %d", where);
            return false;
    }
}

bool SourcePath::put(Encoder &e, Call &) const {
    int relative = 0;
    std::size_t mark = e.mark();
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad source path <%s>", shown(fmt));
        return false;
    }
    if (relative) {
        e.rewind(mark);
        ret_err(QUORZ_ERR_BADPATH, "Source path must be absolute");
        return false;
    }
    return true;
}

bool DestinationPath::put(Encoder &e, Call &c) const {
    int relative = 0;
    if (!quorz_path_to_term(e, &relative, fmt, *args)) {
        ret_err(QUORZ_ERR_BADPATH, "Bad destination path <%s>", shown(fmt));
        return false;
    }
    c.relative = relative != 0;
    return true;
}

}  // namespace quorz::maapi
