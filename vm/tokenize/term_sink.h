// Turns the tokenizer's output into terms: text tokens (binaries or byte
// lists, optionally wrapped in token records), separator atoms, lines and the
// list of lines, newest first.
#pragma once

#include <erl_nif.h>

#include <vector>

#include "core/tokenizer.h"
#include "term_cache.h"

namespace quorz::tokenize {

class TermSink final : public TokenSink {
  public:
    // `line_rev` holds tokens of the unfinished line received earlier, newest
    // first; `lines` is the list completed lines are prepended to.
    TermSink(ErlNifEnv *env, uint64_t options, ERL_NIF_TERM line_rev, ERL_NIF_TERM lines)
        : env_(env), options_(options), line_rev_(line_rev), lines_(lines) {}

    void text(std::string_view bytes, int64_t blanks, TokenKind kind) override;
    void separator(Separator sep) override;
    void end_line() override;

    // The unfinished line's tokens, newest first (for handing over to a
    // continuation of the same call).
    ERL_NIF_TERM line_reversed();
    // The unfinished line's tokens in input order.
    ERL_NIF_TERM line_in_order();
    ERL_NIF_TERM lines() const { return lines_; }

  private:
    ERL_NIF_TERM text_term(std::string_view bytes);
    ERL_NIF_TERM record(std::string_view bytes, int64_t blanks, TokenKind kind);

    ErlNifEnv *env_;
    uint64_t options_;
    ERL_NIF_TERM line_rev_;             // older tokens of the line, newest first
    std::vector<ERL_NIF_TERM> recent_;  // newer tokens of the line, in order
    ERL_NIF_TERM lines_;
    TermCache texts_;    // text terms by their bytes
    TermCache records_;  // token records by text, blanks and kind
};

}  // namespace quorz::tokenize
