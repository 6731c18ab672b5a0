// The daemon's side of one management socket in protocol tests: a socket
// pair whose daemon end answers with scripted replies and reads back what
// the library sent. Either the replies are written before the library asks
// (a reply fits the socket buffer), so one thread plays both sides, or a
// thread of the link answers each request as it comes (serve), which streams
// and exchanges of several requests need. Terms are built and read with ei
// only (term_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mtest {

// A scripted reply to an operation.
struct Reply {
    enum class Kind { Term, Empty, Error, ErrorTerm, Raw, Plain, Close } kind = Kind::Empty;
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
// A term without an operation word: an item of a stream.
Reply item(const std::string &term);
// No frame: the daemon closes the socket (for serve()).
Reply close_socket();

// The whole frame (length first) that answers operation op.
std::vector<char> frame(int op, const Reply &r);

// One frame the library sent. A verdict of a streamed exchange (4 bytes)
// reads as an operation word holding the verdict.
struct Request {
    int op = -1;  // bits 0-30 of the operation word
    bool relative = false;
    std::optional<int> th;
    std::optional<std::string> term;  // canonical text; raw<b1,...> for bytes that are no term
    std::string text() const;
    // The frame's body (after its length), read as carrying a handle field
    // or not.
    static Request parse(const std::vector<char> &body, bool with_handle);
};

// What the serving daemon answers to one request: the frames written when
// the library sends operation op (or the verdict op).
struct Answer {
    int op;
    std::vector<Reply> replies;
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

    // Answers from a thread of the link until finish(): each frame the
    // library sends is answered by the next answer of the script when its op
    // matches, else by the standing reply of its op, else the daemon closes
    // the socket.
    void serve(std::vector<Answer> script, std::map<int, Reply> standing = {});
    // Once the library is done: stops serving and returns the bodies of the
    // frames the library sent, in order.
    std::vector<std::vector<char>> finish();

  private:
    void run(std::vector<Answer> script, std::map<int, Reply> standing);

    int lib_ = -1;
    int peer_ = -1;
    std::thread server_;
    std::vector<std::vector<char>> sent_;
};

}  // namespace mtest
