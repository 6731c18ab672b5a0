// The daemon's side of one management socket in protocol tests: a socket
// pair whose daemon end answers with scripted replies and reads back what
// the library sent. Replies are written before the library asks (a reply
// fits the socket buffer), so one thread plays both sides. Terms are built
// and read with ei only (term_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mtest {

// A scripted reply to an operation.
struct Reply {
    enum class Kind { Term, Empty, Error, ErrorTerm, Raw } kind = Kind::Empty;
    std::string term;       // Term, ErrorTerm: the term as text
    int code = 0;           // Error, ErrorTerm
    std::vector<char> raw;  // Raw: the frame after its length
};

// The operation word and the term.
Reply ok(const std::string &term);
// The operation word alone: success without data.
Reply ok();
// The operation word with bit 31, and the error code.
Reply error(int code);
// The same, followed by a term (a binary text, or {Text, Value}).
Reply error(int code, const std::string &term);
// Any bytes as the frame's body.
Reply raw(std::vector<char> body);

// The whole frame (length first) that answers operation op.
std::vector<char> frame(int op, const Reply &r);

// One frame the library sent.
struct Request {
    int op = -1;  // bits 0-30 of the operation word
    bool relative = false;
    std::optional<int> th;
    std::optional<std::string> term;  // canonical text
    std::string text() const;
};

class Link {
  public:
    Link();
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // The library's end.
    int fd() const { return lib_; }
    // Writes a reply to operation op.
    void answer(int op, const Reply &r);
    // Writes the first cut bytes of the reply frame, then ends the daemon's
    // writing, as a daemon that closes the socket mid-reply.
    void answer_cut(int op, const Reply &r, std::size_t cut);
    // Closes the daemon's end before the library writes.
    void hang_up();
    // The next frame the library sent, read as carrying a handle field or
    // not; nothing when the library sent nothing.
    std::optional<Request> request(bool with_handle);
    // Bytes the library sent that no request() took.
    std::size_t unread();

  private:
    int lib_ = -1;
    int peer_ = -1;
};

}  // namespace mtest
