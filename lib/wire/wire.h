// Frames on the daemon's sockets: a 4-byte big-endian length, then an
// optional operation word and transaction handle, then a term. The read and
// write loops, sending terms and reading replies, requests, streamed
// iteration, and the texts that traces print.
#pragma once

#include <quorz/core.h>
#include <quorz/maapi.h>

#include <cstddef>
#include <cstdint>

#include "term/encoder.h"
#include "term/printer.h"
#include "term/tree.h"

// Room kept in front of an outgoing term for length, operation word and
// transaction handle.
inline constexpr std::size_t kFrameHeader = 12;

// A term to send: an encoder that starts with the version byte and keeps
// room for the frame header in front of it.
class OutTerm : public quorz::term::Encoder {
  public:
    OutTerm() : Encoder(kFrameHeader) { version(); }
    // The encoded term, version byte included.
    const char *term_data() const { return data() + kFrameHeader; }
    std::size_t term_size() const { return size() - kFrameHeader; }
};

// A received reply: the decoded term, if the reply carried one.
struct Reply {
    quorz::term::Tree tree;
    bool has_term = false;
    const quorz::term::Term &term() const { return tree.root(); }
};

// Finds the parts of a message that protocol dumps must mask (passwords,
// tokens, keys). A sender or reader passes one wherever such parts travel;
// it sees the decoded message and may add nodes or everything.
using SecretFinder = void (*)(const quorz::term::Term &msg, quorz::term::Secrets &out);

// Writes/reads exactly count bytes; returns count, or QUORZ_ERR (code 24) or
// QUORZ_EOF (code 45) with the error recorded. A write that has begun is
// finished: a socket that takes no more for now (non-blocking, or a send
// timeout) is waited for, so a failure never leaves part of a frame in front
// of the next one; only when not one byte went out does a full socket fail.
int quorz_write_all(int fd, const void *bytes, std::size_t count);
int quorz_read_all(int fd, void *buf, std::size_t count);
// QUORZ_OK when every byte went out.
int quorz_send_bytes(int fd, const void *bytes, std::size_t count);

// Sends term with an operation word (-1: none) and a handle (-1: none).
int quorz_send_term(int fd, OutTerm &term, int op, int th, SecretFinder secrets = nullptr);
int quorz_send_op(int fd, int op, int th);
int quorz_send_op_data(int fd, int op, const void *bytes, std::size_t count, int th);
// Sends a frame that holds one 32-bit word and nothing else (the verdicts of
// streamed exchanges); no protocol dump.
int quorz_send_word(int fd, uint32_t word);

// Reads one frame's length and body. The body (len bytes, from quorz_malloc,
// the caller's to free) is read into a buffer that grows as bytes arrive, so
// memory follows what the peer sends, never the length it claims. With wipe,
// every buffer given up on the way is cleared first (the frame carries keys).
// A frame of at most room_size bytes is read into room instead (body is then
// room). QUORZ_OK, or the read's failure with nothing left allocated.
int quorz_recv_frame(int fd, char *&body, std::size_t &len, bool wipe = false, char *room = nullptr,
                     std::size_t room_size = 0);

// Reads one frame: a plain term (expected -1) or the reply to operation
// expected. Returns the status; reply.has_term tells whether a term came.
int quorz_recv_term(int fd, Reply &reply, int expected, SecretFinder secrets = nullptr);
// quorz_recv_term(fd, fresh, -1, secrets) on a Reply that has never held a
// term (a request's, made for it), which needs no emptying first.
int quorz_recv_request(int fd, Reply &fresh, SecretFinder secrets);

// One management request: op with the relative-path flag, handle th (-1:
// none), the term or none; reads the reply. Prints the TRACE line.
int quorz_request(int fd, int op, int th, bool relative, OutTerm *term, Reply &reply,
                  bool clear_error = true, SecretFinder request_secrets = nullptr,
                  SecretFinder reply_secrets = nullptr);
// A plain-term request on a control, worker or event socket. A reply
// {error, Code, Text} becomes QUORZ_ERR with that code and text.
int quorz_request_plain(int fd, OutTerm &term, Reply &reply, SecretFinder request_secrets = nullptr,
                        SecretFinder reply_secrets = nullptr);
// quorz_request whose reply is one value; *out then owns all its memory.
int quorz_request_value(int fd, int op, int th, bool relative, quorz_value_t *out, OutTerm *term);

// Callbacks of a streamed iteration; each returns a verdict: 1 stop, 2, 3 or
// 5 continue, 4 suspend.
struct quorz_iter_handler {
    int (*diff)(quorz_hkeypath_t *kp, int op, quorz_value_t *oldv, quorz_value_t *newv,
                void *state);
    int (*item)(quorz_hkeypath_t *kp, quorz_value_t *v, quorz_attr_value *attrs, int nattrs,
                void *state);
};

int quorz_iter_reply(int fd, int verdict);
int quorz_iterate_loop(int fd, const quorz_iter_handler &handler, void *state);
int quorz_iterate_resume(int fd, int verdict, const quorz_iter_handler &handler, void *state,
                         const char *trace_name);

// The text of a leaf-first keypath term for traces (snprintf rules).
std::size_t format_path(bool relative, const quorz::term::Term *kp, char *buf, std::size_t size);
// Writes a term and a newline to standard error.
void quorz_print_term(const quorz::term::Term &t);
