// The CLI tokenizer's state machine: bytes go in, text tokens, separators and
// line ends come out through a TokenSink. It knows nothing of the Erlang VM;
// the native-function layer converts its state and its tokens to terms. All
// state between two pieces of input lives in TokenizerState, so input may be
// fed in chunks of any size with the same result as in one piece.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorz::tokenize {

// Bits of the option word.
inline constexpr uint64_t kOptTovak = 0x001;             // "!" comments, ";" separators
inline constexpr uint64_t kOptJuniper = 0x002;           // "#" comments
inline constexpr uint64_t kOptAllowParenQuotes = 0x004;  // "(" ... ")" groups
inline constexpr uint64_t kOptLax = 0x008;               // ";" and "|" may sit inside tokens
inline constexpr uint64_t kOptEmbeddedComments = 0x010;  // comments after tokens
inline constexpr uint64_t kOptEscapeBackslash = 0x020;   // "\\\\" keeps both backslashes
inline constexpr uint64_t kOptNoBquote = 0x040;          // backslash is ordinary
inline constexpr uint64_t kOptTokenRecs = 0x080;         // tokens as records
inline constexpr uint64_t kOptList = 0x100;              // token texts as byte lists

// Bits of the state word.
inline constexpr uint64_t kInQuote = 0x0002;
inline constexpr uint64_t kInParen = 0x0004;
inline constexpr uint64_t kLineComment = 0x0008;
inline constexpr uint64_t kOctal = 0x0010;
inline constexpr uint64_t kEscape = 0x0020;
inline constexpr uint64_t kSlash = 0x0040;
inline constexpr uint64_t kBlockStar = 0x0080;
inline constexpr uint64_t kBlockComment = 0x0100;
inline constexpr uint64_t kLaxPending = 0x0200;
inline constexpr uint64_t kSawEscape = 0x0400;
inline constexpr uint64_t kSawParen = 0x0800;
inline constexpr uint64_t kSawQuote = 0x1000;

// What a text token went through; reported with token records.
enum class TokenKind { kPlain, kOpen, kParen, kQuote };

// A lone ";" or "|" between tokens.
enum class Separator { kSemicolon, kBar };

// Receives the tokens of the current line in order, then the end of the line.
// end_line() is called only for lines that received at least one token.
class TokenSink {
  public:
    virtual void text(std::string_view bytes, int64_t blanks, TokenKind kind) = 0;
    virtual void separator(Separator sep) = 0;
    virtual void end_line() = 0;

  protected:
    ~TokenSink() = default;
};

// Everything the tokenizer remembers between two pieces of input. Any values
// are accepted, also ones no tokenizer run could produce: they change the
// tokens, never the safety of a run.
struct TokenizerState {
    uint64_t bits = 0;
    uint64_t options = 0;
    int64_t oct_value = 0;
    int64_t oct_digits = 0;
    int64_t paren_depth = 0;
    int64_t blanks = 0;
    std::string pending;           // bytes of the unfinished token
    bool line_has_tokens = false;  // the unfinished line holds a token already
};

// Tokenizes `input`, continuing from `state` and updating it; every completed
// token and line goes to `sink`. May throw std::bad_alloc, nothing else.
void tokenize(TokenizerState &state, std::string_view input, TokenSink &sink);

// Ends the input: emits the unfinished token and ends the line if it holds a
// token. Unfinished escapes, quotes, groups and comments are dropped.
void finish(TokenizerState &state, TokenSink &sink);

}  // namespace quorz::tokenize
