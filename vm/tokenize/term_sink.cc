// Building token, line and result terms.
#include "term_sink.h"

#include <cstring>

#include "atoms.h"

namespace quorz::tokenize {

ERL_NIF_TERM TermSink::text_term(std::string_view bytes) {
    if (options_ & kOptList) {
        // A latin-1 string is the list of its byte values, built in one go.
        return enif_make_string_len(env_, bytes.data(), bytes.size(), ERL_NIF_LATIN1);
    }
    ERL_NIF_TERM bin;
    unsigned char *data = enif_make_new_binary(env_, bytes.size(), &bin);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return bin;
}

void TermSink::text(std::string_view bytes, int64_t blanks, TokenKind kind) {
    ERL_NIF_TERM t = text_term(bytes);
    if (options_ & kOptTokenRecs) {
        ERL_NIF_TERM k = kind == TokenKind::kOpen    ? g_atoms.open
                         : kind == TokenKind::kParen ? g_atoms.paren
                         : kind == TokenKind::kQuote ? g_atoms.quote
                                                     : g_atoms.false_;
        t = enif_make_tuple5(env_, g_atoms.token, t, enif_make_int(env_, 0),
                             enif_make_int64(env_, blanks), k);
    }
    recent_.push_back(t);
}

void TermSink::separator(Separator sep) {
    recent_.push_back(sep == Separator::kSemicolon ? g_atoms.semicolon : g_atoms.bar);
}

ERL_NIF_TERM TermSink::line_in_order() {
    ERL_NIF_TERM list =
        enif_make_list_from_array(env_, recent_.data(), static_cast<unsigned>(recent_.size()));
    ERL_NIF_TERM head, tail = line_rev_;
    while (enif_get_list_cell(env_, tail, &head, &tail)) {
        list = enif_make_list_cell(env_, head, list);
    }
    return list;
}

ERL_NIF_TERM TermSink::line_reversed() {
    for (ERL_NIF_TERM t : recent_) line_rev_ = enif_make_list_cell(env_, t, line_rev_);
    recent_.clear();
    return line_rev_;
}

void TermSink::end_line() {
    lines_ = enif_make_list_cell(env_, line_in_order(), lines_);
    line_rev_ = enif_make_list(env_, 0);
    recent_.clear();
}

}  // namespace quorz::tokenize
