// Terms in the Erlang external term format, built as a small tree and
// written as the bytes binary_to_term/1 reads: what the compiled schema file
// holds and what the simulated daemon sends on to the library unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yangc {

class Term {
  public:
    enum class Kind { Int, Atom, Binary, Tuple, List };

    static Term integer(int64_t v) {
        Term t(Kind::Int);
        t.negative_ = v < 0;
        t.magnitude_ = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
        return t;
    }
    static Term uinteger(uint64_t v) {
        Term t(Kind::Int);
        t.magnitude_ = v;
        return t;
    }
    static Term atom(std::string_view name) { return Term(Kind::Atom, name); }
    static Term binary(std::string_view bytes) { return Term(Kind::Binary, bytes); }
    static Term tuple(std::vector<Term> elems) { return Term(Kind::Tuple, std::move(elems)); }
    static Term list(std::vector<Term> elems) { return Term(Kind::List, std::move(elems)); }
    static Term nil() { return list({}); }
    // [Head | Tail] with an integer tail: the form of a namespace-qualified tag.
    static Term cell(Term head, Term tail) {
        Term t(Kind::List, {std::move(head)});
        t.tail_.push_back(std::move(tail));
        return t;
    }
    // Kind-tagged value term {Kind, Payload}.
    static Term tagged(int kind, Term payload) {
        return tuple({integer(kind), std::move(payload)});
    }

    Kind kind() const { return kind_; }
    // Appends the encoding of this term (without the version byte).
    void encode(std::string &out) const;
    // The whole external-format encoding, version byte 131 first.
    std::string to_binary() const {
        std::string out(1, static_cast<char>(131));
        encode(out);
        return out;
    }

  private:
    explicit Term(Kind k) : kind_(k) {}
    Term(Kind k, std::string_view text) : kind_(k), text_(text) {}
    Term(Kind k, std::vector<Term> elems) : kind_(k), elems_(std::move(elems)) {}

    Kind kind_;
    bool negative_ = false;
    uint64_t magnitude_ = 0;
    std::string text_;
    std::vector<Term> elems_;
    std::vector<Term> tail_;  // empty: a proper list
};

}  // namespace yangc
