// The term layer's tree: one frame of the Erlang external format decoded into
// compact nodes. Atoms, binaries and the bytes of opaque terms (pids, ports,
// references, funs) are views into the frame, so a tree is only valid while
// the Tree that decoded it lives.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorz::term {

enum class Kind : uint8_t {
    Int,        // fits in 64 bits: value in i, or in u when flag kUnsigned64
    BigInt,     // wider than 64 bits: little-endian digits in bytes, sign in flags
    Float,      // d
    Atom,       // latin-1 text in bytes/size
    Binary,     // bytes/size
    BitBinary,  // bytes/size, flags = bits used in the last byte
    Tuple,      // size elements at items
    List,       // size elements at items, then the tail at items[size]
    Nil,        // []
    Map,        // size pairs: keys and values alternate at items
    Opaque,     // pid, port, reference, fun: its whole encoding in bytes/size
};

// Flags of an Int.
inline constexpr uint8_t kUnsigned64 = 1;  // value above INT64_MAX, held in u
// Flags of a BigInt.
inline constexpr uint8_t kNegative = 1;
// Flags of a List.
inline constexpr uint8_t kFromString = 1;  // arrived as a byte string

struct Term {
    Kind kind;
    uint8_t flags;
    uint32_t size;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char *bytes;
        const Term *items;
    };

    bool is_int() const { return kind == Kind::Int; }
    bool is_atom() const { return kind == Kind::Atom; }
    bool is_atom(std::string_view name) const { return kind == Kind::Atom && text() == name; }
    bool is_tuple(uint32_t arity) const { return kind == Kind::Tuple && size == arity; }
    bool is_nil() const { return kind == Kind::Nil; }
    // A binary or an atom: a term that carries text.
    bool is_text() const { return kind == Kind::Binary || kind == Kind::Atom; }
    // A list cell, proper or not (the tail is at items[size]).
    bool is_cons() const { return kind == Kind::List; }
    bool is_proper_list() const {
        return kind == Kind::Nil || (kind == Kind::List && items[size].kind == Kind::Nil);
    }

    std::string_view text() const { return {bytes, size}; }
    std::span<const Term> elements() const { return {items, size}; }
    const Term &operator[](uint32_t n) const { return items[n]; }
    const Term &tail() const { return items[size]; }

    // The low 64 bits of an Int, whatever its sign.
    uint64_t low64() const { return u; }
    // A signed 64-bit integer, when the Int holds one.
    bool as_i64(int64_t &out) const {
        if (kind != Kind::Int || (flags & kUnsigned64)) return false;
        out = i;
        return true;
    }
};

}  // namespace quorz::term
