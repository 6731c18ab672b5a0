// The rules of the CLI tokenizer, applied byte by byte.
#include "tokenizer.h"

#include <array>
#include <cstring>
#include <limits>

namespace quorz::tokenize {
namespace {

// White space as the C locale classifies it; bytes above 127 are not.
constexpr bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Bytes that are appended to the token whatever the options, as long as no
// escape, comment or pending separator is in progress.
constexpr std::array<bool, 256> make_plain_table() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = !is_space(static_cast<uint8_t>(c));
    for (char c : std::string_view("!#()\"/;|\\")) t[static_cast<uint8_t>(c)] = false;
    return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

// States in which every byte needs the full rules.
constexpr uint64_t kSpecialStates =
    kEscape | kLaxPending | kSlash | kBlockComment | kOctal | kLineComment;

// Bits cleared at the end of a line.
constexpr uint64_t kLineEndClears = 0x00FE | 0x1E00;

constexpr uint64_t kKindBits = kSawEscape | kSawParen | kSawQuote;

// Adds one to a counter that may come from an arbitrary state without
// overflowing.
void bump(int64_t &n) {
    if (n < std::numeric_limits<int64_t>::max()) ++n;
}

// One run of the rules over a piece of input, bound to a state and a sink.
class Machine {
  public:
    Machine(TokenizerState &s, TokenSink &sink) : s_(s), sink_(sink) {}

    // Applies the rules to every byte of `in`.
    void run(std::string_view in) {
        const auto *p = reinterpret_cast<const uint8_t *>(in.data());
        const size_t n = in.size();
        size_t i = 0;
        while (i < n) {
            if ((s_.bits & kSpecialStates) == 0 && kPlain[p[i]]) {
                size_t j = i + 1;
                while (j < n && kPlain[p[j]]) ++j;
                s_.pending.append(reinterpret_cast<const char *>(p + i), j - i);
                i = j;
                continue;
            }
            if ((s_.bits & kLineComment) && !(s_.bits & (kSpecialStates & ~kLineComment))) {
                const void *nl = std::memchr(p + i, '\n', n - i);
                if (nl == nullptr) return;
                i = static_cast<const uint8_t *>(nl) - p;
            }
            step(p[i]);
            ++i;
        }
    }

    // Emits the unfinished token and line.
    void finish() {
        if (!s_.pending.empty()) emit();
        if (s_.line_has_tokens) end_line();
    }

  private:
    bool opt(uint64_t o) const { return (s_.options & o) != 0; }
    bool in(uint64_t b) const { return (s_.bits & b) != 0; }

    // Delivers the token buffer as a text token and empties it.
    void emit() {
        TokenKind kind = in(kSawEscape)  ? TokenKind::kOpen
                         : in(kSawParen) ? TokenKind::kParen
                         : in(kSawQuote) ? TokenKind::kQuote
                                         : TokenKind::kPlain;
        s_.bits &= ~kKindBits;
        sink_.text(s_.pending, s_.blanks, kind);
        s_.pending.clear();
        s_.line_has_tokens = true;
    }

    void separator(Separator sep) {
        sink_.separator(sep);
        s_.line_has_tokens = true;
    }

    void end_line() {
        sink_.end_line();
        s_.line_has_tokens = false;
    }

    // A newline outside a block comment. Quotes and groups end with the line,
    // their depth included. The last token keeps its kind.
    void newline() {
        if (!s_.pending.empty()) {
            emit();
            s_.blanks = 0;
        }
        s_.bits &= ~kLineEndClears;
        s_.paren_depth = 0;
        if (s_.line_has_tokens) end_line();
    }

    // The byte after a backslash.
    void escape(uint8_t c) {
        switch (c) {
            case 'b':
                s_.pending.push_back('\b');
                return;
            case 'e':
                s_.pending.push_back('\x1b');
                return;
            case 'f':
                s_.pending.push_back('\f');
                return;
            case 'n':
                s_.pending.push_back('\n');
                return;
            case 'r':
                s_.pending.push_back('\r');
                return;
            case 't':
                s_.pending.push_back('\t');
                return;
            case 'v':
                s_.pending.push_back('\v');
                return;
            default:
                break;
        }
        if (is_digit(c)) {
            s_.bits |= kOctal;
            s_.oct_value = c - '0';
            s_.oct_digits = 1;
        } else if (c == '\\' && opt(kOptEscapeBackslash)) {
            s_.pending.append("\\\\");
        } else {
            s_.pending.push_back(static_cast<char>(c));
        }
    }

    void append_octal() {
        s_.pending.push_back(static_cast<char>(static_cast<uint64_t>(s_.oct_value) & 0xFF));
        s_.bits &= ~kOctal;
    }

    // Applies the rules to one byte.
    void step(uint8_t c) {
        if (c == '\n' && !in(kBlockComment)) {
            newline();
            return;
        }
        for (;;) {
            if (in(kEscape)) {
                s_.bits &= ~kEscape;
                escape(c);
                return;
            }
            if (in(kLaxPending)) {
                s_.bits &= ~kLaxPending;
                if (!is_space(c)) continue;  // the ";" or "|" starts a token
                separator(!s_.pending.empty() && s_.pending[0] == ';' ? Separator::kSemicolon
                                                                      : Separator::kBar);
                s_.pending.clear();
                s_.blanks = 0;
                return;
            }
            if (in(kSlash)) {
                s_.bits &= ~kSlash;
                if (c == '*') {
                    s_.bits |= kBlockComment;
                    return;
                }
                s_.pending.push_back('/');
                continue;
            }
            if (in(kBlockComment)) {
                if (c == '*') {
                    s_.bits |= kBlockStar;
                } else if (c == '/' && in(kBlockStar)) {
                    s_.bits &= ~(kBlockComment | kBlockStar);
                } else {
                    s_.bits &= ~kBlockStar;
                }
                return;
            }
            if (in(kOctal)) {
                if (is_digit(c) && s_.oct_digits < 3) {
                    s_.oct_value = static_cast<int64_t>(static_cast<uint64_t>(s_.oct_value) * 8 +
                                                        static_cast<uint64_t>(c - '0'));
                    bump(s_.oct_digits);
                    if (s_.oct_digits >= 3) append_octal();
                    return;
                }
                append_octal();
                continue;
            }
            if (in(kLineComment)) return;
            ordinary_rules(c);
            return;
        }
    }

    // The rules for a byte when no escape, comment or pending separator is in
    // progress.
    void ordinary_rules(uint8_t c) {
        const bool quoted = in(kInQuote);
        const bool grouped = in(kInParen);
        if (((c == '!' && opt(kOptTovak)) || (c == '#' && opt(kOptJuniper))) && !quoted &&
            !grouped) {
            if (!s_.line_has_tokens && s_.pending.empty()) {
                s_.bits |= kLineComment;
                return;
            }
            if (opt(kOptEmbeddedComments)) {
                if (!s_.pending.empty()) emit();
                s_.bits |= kLineComment;
                return;
            }
        } else if (c == ')' && grouped) {
            if (s_.paren_depth <= 1) {
                s_.bits &= ~kInParen;
                s_.paren_depth = 0;
            } else {
                --s_.paren_depth;
            }
            s_.pending.push_back(')');
            return;
        } else if (c == '(' && opt(kOptAllowParenQuotes) && !quoted) {
            s_.pending.push_back('(');
            bump(s_.paren_depth);
            s_.bits |= kInParen | kSawParen;
            return;
        } else if (c == '"' && !grouped) {
            s_.bits |= kSawQuote;
            if (quoted) {
                emit();
                s_.blanks = 0;
                s_.bits &= ~kInQuote;
            } else {
                s_.bits |= kInQuote;
            }
            return;
        } else if (c == '/' && !s_.line_has_tokens && s_.pending.empty() && !quoted && !grouped) {
            s_.bits |= kSlash;
            return;
        } else if (((c == ';' && opt(kOptTovak)) || c == '|') && !quoted && !grouped) {
            const Separator sep = c == ';' ? Separator::kSemicolon : Separator::kBar;
            if (!s_.pending.empty()) {
                if (opt(kOptLax)) {
                    s_.pending.push_back(static_cast<char>(c));
                } else {
                    emit();
                    separator(sep);
                    s_.blanks = 0;
                }
            } else if (opt(kOptLax)) {
                s_.pending.push_back(static_cast<char>(c));
                s_.bits |= kLaxPending;
            } else {
                separator(sep);
            }
            return;
        }
        ordinary(c, quoted || grouped);
    }

    // A byte with no special meaning here.
    void ordinary(uint8_t c, bool kept_together) {
        if (is_space(c) && !kept_together) {
            if (s_.pending.empty()) {
                bump(s_.blanks);
            } else {
                emit();
                s_.blanks = 1;
            }
        } else if (c == '\\' && !opt(kOptNoBquote)) {
            s_.bits |= kEscape | kSawEscape;
        } else {
            s_.pending.push_back(static_cast<char>(c));
        }
    }

    TokenizerState &s_;
    TokenSink &sink_;
};

}  // namespace

void tokenize(TokenizerState &state, std::string_view input, TokenSink &sink) {
    Machine(state, sink).run(input);
}

void finish(TokenizerState &state, TokenSink &sink) {
    Machine(state, sink).finish();
}

}  // namespace quorz::tokenize
