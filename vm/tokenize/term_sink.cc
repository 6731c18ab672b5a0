// Building token, line and result terms.
#include "term_sink.h"

#include <cstring>

#include "atoms.h"

namespace quorz::tokenize {

// Builds terms from the bottom up: bytes become a text term, perhaps wrapped in a record, which
// joins the unfinished line until end_line moves that line to the front of lines_. The line lives
// in two parts, older tokens newest first in line_rev_ and newer ones in input order in recent_,
// so whatever reads it must join both.
ERL_NIF_TERM TermSink::text_term(std::string_view bytes) {
    if (ERL_NIF_TERM cached = texts_.find(bytes, 0)) return cached;
    ERL_NIF_TERM t;
    if (options_ & kOptList) {
        // A latin-1 string is the list of its byte values, built in one go.
        t = enif_make_string_len(env_, bytes.data(), bytes.size(), ERL_NIF_LATIN1);
    } else {
        unsigned char *data = enif_make_new_binary(env_, bytes.size(), &t);
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    }
    texts_.put(bytes, 0, t);
    return t;
}

ERL_NIF_TERM TermSink::record(std::string_view bytes, int64_t blanks, TokenKind kind) {
    // Blanks and kind in one word; counts beyond what fits are not cached.
    const bool cacheable = blanks >= 0 && blanks < (int64_t{1} << 56);
    // The kind takes the low byte, so 3 blanks contribute 768, and the bound of 2^56 keeps the
    // shift from losing high bits.
    const uint64_t extra = static_cast<uint64_t>(blanks) << 8 | static_cast<uint8_t>(kind);
    if (cacheable) {
        if (ERL_NIF_TERM cached = records_.find(bytes, extra)) return cached;
    }
    ERL_NIF_TERM k = kind == TokenKind::kOpen    ? g_atoms.open
                     : kind == TokenKind::kParen ? g_atoms.paren
                     : kind == TokenKind::kQuote ? g_atoms.quote
                                                 : g_atoms.false_;
    // Going through text_term lets records that differ only in blanks or kind share one text term.
    ERL_NIF_TERM t = enif_make_tuple5(env_, g_atoms.token, text_term(bytes), enif_make_int(env_, 0),
                                      enif_make_int64(env_, blanks), k);
    if (cacheable) records_.put(bytes, extra, t);
    return t;
}

void TermSink::text(std::string_view bytes, int64_t blanks, TokenKind kind) {
    recent_.push_back(options_ & kOptTokenRecs ? record(bytes, blanks, kind) : text_term(bytes));
}

void TermSink::separator(Separator sep) {
    recent_.push_back(sep == Separator::kSemicolon ? g_atoms.semicolon : g_atoms.bar);
}

ERL_NIF_TERM TermSink::line_in_order() {
    ERL_NIF_TERM list =
        enif_make_list_from_array(env_, recent_.data(), static_cast<unsigned>(recent_.size()));
    // Walking line_rev_ from its newest token puts older ones in front: [2, 1] with recent 3, 4
    // gives [1, 2, 3, 4]. Neither part is changed.
    ERL_NIF_TERM head, tail = line_rev_;
    while (enif_get_list_cell(env_, tail, &head, &tail)) {
        list = enif_make_list_cell(env_, head, list);
    }
    return list;
}

ERL_NIF_TERM TermSink::line_reversed() {
    for (ERL_NIF_TERM t : recent_) line_rev_ = enif_make_list_cell(env_, t, line_rev_);
    // These tokens are now in line_rev_, so keeping them here would make a later read return them
    // twice.
    recent_.clear();
    return line_rev_;
}

void TermSink::end_line() {
    // The line must be read before both parts are reset. With no tokens, an empty list is added.
    lines_ = enif_make_list_cell(env_, line_in_order(), lines_);
    line_rev_ = enif_make_list(env_, 0);
    recent_.clear();
}

}  // namespace quorz::tokenize
