// The pieces of a management request's argument term. Each element writes
// its part in one pass into the request's encoder, or records why it cannot
// (usage errors code 21, bad paths code 8, value conversions code 5) and
// returns false; nothing is sent then. Rows of the operation table compose
// them: Tuple(Bin(label), Path(...)).
#pragma once

#include <quorz/maapi.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "maapi/call.h"
#include "term/encoder.h"

namespace quorz::maapi {

using quorz::term::Encoder;

// Records code 21 for an argument the caller left out; false.
bool missing(const Call &c, const char *what);
// Records code 21 for a negative count, or an array of n > 0 that is NULL.
bool bad_count(const Call &c, int n);
// After an element: false with code 20 (oom_text) or an internal error when
// the encoder failed.
bool encoded(const Encoder &e, const char *oom_text = "Failed to allocate");

// The request carries no term.
struct NoTerm {
    bool absent() const { return true; }
    bool put(Encoder &, Call &) const { return true; }
};

struct Int {
    int64_t v;
    explicit Int(int64_t x) : v(x) {}
    bool put(Encoder &e, Call &) const {
        e.int64(v);
        return true;
    }
};

struct UInt {
    uint64_t v;
    explicit UInt(uint64_t x) : v(x) {}
    bool put(Encoder &e, Call &) const {
        e.uint64(v);
        return true;
    }
};

// A fixed atom of the protocol ("false", "kp", "trintr").
struct Atom {
    const char *name;
    explicit Atom(const char *n) : name(n) {}
    bool put(Encoder &e, Call &) const {
        e.atom(name);
        return true;
    }
};

// A C boolean as the atom true or false.
struct Bool {
    int v;
    explicit Bool(int x) : v(x) {}
    bool put(Encoder &e, Call &) const {
        e.atom(v ? "true" : "false");
        return true;
    }
};

// Bit 0 of a flags word, inverted: clear sends true, set sends false.
struct InvFlag {
    int flags;
    explicit InvFlag(int f) : flags(f) {}
    bool put(Encoder &e, Call &) const {
        e.atom(flags & 1 ? "false" : "true");
        return encoded(e, "failed to allocate memory");
    }
};

// A text as a binary of its bytes; NULL is a usage error.
struct Bin {
    const char *text;
    explicit Bin(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A text that may be NULL, sent then as the atom undefined.
struct BinOrUndefined {
    const char *text;
    explicit BinOrUndefined(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A text that may be NULL, sent then as an empty binary.
struct BinOrEmpty {
    const char *text;
    explicit BinOrEmpty(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// The whole term: a binary of the text, or no term when the text is NULL.
struct MaybeBin {
    const char *text;
    explicit MaybeBin(const char *t) : text(t) {}
    bool absent() const { return text == nullptr; }
    bool put(Encoder &e, Call &c) const { return Bin(text).put(e, c); }
};

// A list of n texts as binaries.
struct Bins {
    const char *const *texts;
    int n;
    Bins(const char *const *t, int count) : texts(t), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// A list of n unsigned integers.
struct UInts {
    const uint32_t *v;
    int n;
    UInts(const uint32_t *values, int count) : v(values), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// A caller's text as an atom (a session context): NULL or longer than an
// atom can be is a usage error.
struct AtomText {
    const char *text;
    explicit AtomText(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A source address: {A, B, C, D} or {G1, ..., G8}; another family fails
// with code 21 "Unknown address family %d".
struct Address {
    const quorz_ip *ip;
    explicit Address(const quorz_ip *a) : ip(a) {}
    bool put(Encoder &e, Call &c) const;
};

// The identification texts: undefined when none is given, else a 4-tuple of
// binaries and undefined.
struct Ident {
    const maapi_identification *id;
    explicit Ident(const maapi_identification *i) : id(i) {}
    bool put(Encoder &e, Call &c) const;
};

// The user name of a session start: NULL is taken only with the context
// "system", and then sent as "system".
struct SessionUser {
    const char *username;
    const char *context;
    SessionUser(const char *u, const char *ctx) : username(u), context(ctx) {}
    bool put(Encoder &e, Call &c) const;
};

// One value's term (code 5 when it cannot be sent).
struct Value {
    const quorz_value_t *v;
    explicit Value(const quorz_value_t *x) : v(x) {}
    bool put(Encoder &e, Call &c) const;
};

// n values as a list, or a tuple.
struct Values {
    const quorz_value_t *v;
    int n;
    bool tuple;
    Values(const quorz_value_t *values, int count, bool as_tuple = false)
        : v(values), n(count), tuple(as_tuple) {}
    bool put(Encoder &e, Call &c) const;
};

// n tag/value elements as a list.
struct TagValues {
    const quorz_tag_value_t *tv;
    int n;
    TagValues(const quorz_tag_value_t *values, int count) : tv(values), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// The keypath term of a path format; a relative path sets the request's
// relative flag. A format that does not build: code 8 "Bad path <%s>".
struct Path {
    const char *fmt;
    va_list *args;  // left where it was: the builder reads a copy
    Path(const char *f, va_list *a) : fmt(f), args(a) {}
    bool put(Encoder &e, Call &c) const;
};

// The list term of a choice path ("c1/p:c2").
struct Choice {
    const char *text;
    explicit Choice(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// Where maapi_move_ordered puts an entry: first, {before, Keys},
// {after, Keys} or last; any other where is code 21 "Bad 'where' %d".
struct Where {
    int where;
    const quorz_value_t *keys;
    int n;
    Where(int w, const quorz_value_t *k, int count) : where(w), keys(k), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// The source and destination of a tree copy: the source must be absolute
// and the destination's relative flag goes with the request. Their own
// texts for formats that do not build.
struct SourcePath {
    const char *fmt;
    va_list *args;
    SourcePath(const char *f, va_list *a) : fmt(f), args(a) {}
    bool put(Encoder &e, Call &c) const;
};
struct DestinationPath {
    const char *fmt;
    va_list *args;
    DestinationPath(const char *f, va_list *a) : fmt(f), args(a) {}
    bool put(Encoder &e, Call &c) const;
};

// The empty list.
struct Nil {
    bool put(Encoder &e, Call &) const {
        e.nil();
        return true;
    }
};

// n bytes (which may hold NULs) as a binary.
struct BinN {
    const char *bytes;
    int n;
    BinN(const char *b, int count) : bytes(b), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// A text as an Erlang string: a list of its byte codes, written as ei
// writes one (a byte string up to 65535 bytes, [] when empty).
struct String {
    const char *text;
    explicit String(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A text as a string, or the atom undefined when it is NULL.
struct StringOrUndefined {
    const char *text;
    explicit StringOrUndefined(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A list of n texts as strings.
struct Strings {
    const char *const *texts;
    int n;
    Strings(const char *const *t, int count) : texts(t), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// A caller's text as an atom, or the empty atom when it is NULL.
struct AtomOrEmpty {
    const char *text;
    explicit AtomOrEmpty(const char *t) : text(t) {}
    bool put(Encoder &e, Call &c) const;
};

// A list of n integers.
struct Ints {
    const int *v;
    int n;
    Ints(const int *values, int count) : v(values), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// A timeout in seconds, sent in milliseconds.
struct Millis {
    int seconds;
    explicit Millis(int s) : seconds(s) {}
    bool put(Encoder &e, Call &) const {
        e.int64(int64_t{seconds} * 1000);
        return true;
    }
};

// A start phase: 1 or 2, anything else code 21 "Invalid phase".
struct Phase {
    int phase;
    explicit Phase(int p) : phase(p) {}
    bool put(Encoder &e, Call &c) const;
};

// A term that is already encoded (without the version byte).
struct Encoded {
    const Encoder *term;
    explicit Encoded(const Encoder *t) : term(t) {}
    bool put(Encoder &e, Call &) const {
        e.raw({term->data(), term->size()});
        return true;
    }
};

// A decoded term, written again.
struct Copy {
    const quorz::term::Term *term;
    explicit Copy(const quorz::term::Term *t) : term(t) {}
    bool put(Encoder &e, Call &) const {
        e.term(*term);
        return true;
    }
};

// Variable bindings of an SNMP trap: {Name, Value}, {[SubId, ...], Value} or
// {Name, [SubId, ...], Value} by type. Another type fails without an error
// code; a value that does not convert with code 5.
struct VarBinds {
    const quorz_snmp_varbind *vb;
    int n;
    VarBinds(const quorz_snmp_varbind *v, int count) : vb(v), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// Template variables as [{Name, Value}, ...].
struct TemplateVars {
    const maapi_template_var *vars;
    int n;
    TemplateVars(const maapi_template_var *v, int count) : vars(v), n(count) {}
    bool put(Encoder &e, Call &c) const;
};

// How an operation takes its path.
struct PathRules {
    // When the format does not build (the format is its %s).
    const char *bad = "Bad path <%s>";
    // A relative path fails with this text (nullptr: allowed).
    const char *relative_refused = nullptr;
    // A relative path sets the request's relative flag.
    bool sends_flag = true;
    // An empty or missing format: the current node ("."), the empty list, the
    // empty list with the relative flag, or the top ("/").
    enum class Empty { Current, Nil, NilRelative, Top } empty = Empty::Current;
};

// The keypath term of a path format under the operation's rules.
struct RuledPath {
    const char *fmt;
    va_list *args;  // left where it was: the builder reads a copy
    PathRules rules;
    bool *relative_out = nullptr;  // told whether the path was relative
    RuledPath(const char *f, va_list *a, PathRules r, bool *rel = nullptr)
        : fmt(f), args(a), rules(r), relative_out(rel) {}
    bool put(Encoder &e, Call &c) const;
};

// The path of a configuration save: [] for an empty format; with flags
// 0x100 the format's text expansion as a binary; else its keypath, whose
// relative flag goes with the request.
struct SavePath {
    int flags;
    const char *fmt;
    va_list *args;
    SavePath(int f, const char *p, va_list *a) : flags(f), fmt(p), args(a) {}
    bool put(Encoder &e, Call &c) const;
};

// Protocol dumps show a secret element as <<...N bytes>>; the request's
// bytes are cleared once sent.
template <class E>
struct Secret {
    E inner;
    explicit Secret(E e) : inner(e) {}
    bool put(Encoder &e, Call &c) const;
};

template <class E>
inline constexpr bool kIsSecret = false;
template <class E>
inline constexpr bool kIsSecret<Secret<E>> = true;

// Secret finders: element index of the top-level tuple, or the whole term.
void mask_whole(const quorz::term::Term &msg, quorz::term::Secrets &out);
template <std::size_t I>
void mask_element(const quorz::term::Term &msg, quorz::term::Secrets &out) {
    if (msg.kind == quorz::term::Kind::Tuple && msg.size > I) {
        out.add(msg[static_cast<uint32_t>(I)]);
    } else {
        out.add_all();
    }
}

template <class E>
bool Secret<E>::put(Encoder &e, Call &c) const {
    if (!c.secrets) c.secrets = mask_whole;  // the whole term is the secret
    return inner.put(e, c);
}

// {E1, ..., En}.
template <class... E>
struct Tuple {
    std::tuple<E...> items;
    explicit Tuple(E... e) : items(e...) {}

    bool put(Encoder &e, Call &c) const {
        e.tuple_header(sizeof...(E));
        return put_items(e, c, std::index_sequence_for<E...>{});
    }

  private:
    template <std::size_t... I>
    bool put_items(Encoder &e, Call &c, std::index_sequence<I...>) const {
        return (put_item<I>(e, c) && ...);
    }
    template <std::size_t I>
    bool put_item(Encoder &e, Call &c) const {
        using Item = std::tuple_element_t<I, std::tuple<E...>>;
        if constexpr (kIsSecret<Item>) {
            c.secrets = c.secrets ? mask_whole : mask_element<I>;
        }
        return std::get<I>(items).put(e, c) && encoded(e);
    }
};

// {} needs no special case: Tuple<> writes an empty tuple.

}  // namespace quorz::maapi
