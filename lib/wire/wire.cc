// The read and write loops, frames, replies and requests.
#include "wire/wire.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "term/printer.h"
#include "value/value_term.h"
#include "wire/ops.h"

using quorz::term::DecodeStatus;
using quorz::term::Kind;
using quorz::term::Term;
using quorz::term::Tree;

namespace {

constexpr std::size_t kDumpBuffer = 65536;

void put_u32(char *at, uint32_t v) {
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

uint32_t get_u32(const char *at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(at[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(at[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(at[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(at[3]));
}

bool dumping() {
    return quorz_debug_level >= QUORZ_LOG_PROTO && quorz_debug_stream;
}

// Prints a term into the protocol dump, bounded by the dump buffer, with
// the parts the finder names masked.
void dump_term(const Term &t, SecretFinder find) {
    static thread_local char text[kDumpBuffer];
    quorz::term::Secrets secrets;
    if (find) find(t, secrets);
    quorz::term::print_term(t, text, sizeof text, &secrets);
    std::fputs(text, quorz_debug_stream);
}

}  // namespace

namespace {

// Finishes a write whose first write() returned w (see quorz_write_all).
[[gnu::noinline]] int write_rest(int fd, const char *p, std::size_t count, ssize_t w) {
    std::size_t done = 0;
    for (;;) {
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            if (done >= count) return static_cast<int>(count);
        } else {
            int err = w < 0 ? errno : EAGAIN;
            if (err == EPIPE || err == ECONNRESET)
                return quorz_lost_connection("Socket to Quorz is closed");
            if ((err == EAGAIN || err == EWOULDBLOCK) && done > 0) {
                pollfd pfd{fd, POLLOUT, 0};
                while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
                }
            } else if (err != EINTR) {
                return ret_err(QUORZ_ERR_OS, "Failed to write %d bytes to Quorz: %s",
                               static_cast<int>(count - done), strerror(err));
            }
        }
        w = write(fd, p + done, count - done);
    }
}

// Finishes a read whose first read() returned n (see read_exactly).
[[gnu::noinline]] int read_rest(int fd, char *p, std::size_t count, std::size_t wanted, ssize_t n) {
    std::size_t got = 0;
    for (;;) {
        if (n == 0) return quorz_lost_connection("EOF on socket to Quorz");
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got >= count) return static_cast<int>(count);
        } else if (errno == ECONNRESET) {
            return quorz_lost_connection("EOF on socket to Quorz");
        } else if (errno != EINTR) {
            return ret_err(QUORZ_ERR_OS, "Failed to read %d bytes from Quorz: %s",
                           static_cast<int>(wanted), strerror(errno));
        }
        n = read(fd, p + got, count - got);
    }
}

// Reads exactly count bytes; a failure names wanted, the size of the whole
// read it is part of. At least one read is issued, so a zero-length frame
// reads as EOF. Most reads are whole at the first call.
[[gnu::always_inline]] inline int read_exactly(int fd, char *p, std::size_t count,
                                               std::size_t wanted) {
    ssize_t n = read(fd, p, count);
    if (n > 0 && static_cast<std::size_t>(n) == count) return static_cast<int>(count);
    return read_rest(fd, p, count, wanted, n);
}

}  // namespace

int quorz_write_all(int fd, const void *bytes, std::size_t count) {
    // Most writes go out whole at the first call.
    const char *p = static_cast<const char *>(bytes);
    ssize_t w = count > 0 ? write(fd, p, count) : 0;
    if (static_cast<std::size_t>(w) == count) return static_cast<int>(count);
    return write_rest(fd, p, count, w);
}

namespace {

// The first block a frame's body is read into; the buffer doubles each time
// it is full until it holds the whole frame.
constexpr std::size_t kFirstFrameBlock = 64 * 1024;

}  // namespace

int quorz_read_all(int fd, void *buf, std::size_t count) {
    return read_exactly(fd, static_cast<char *>(buf), count, count);
}

namespace {

// Reads a frame body of len bytes into a buffer that grows as they arrive
// (see quorz_recv_frame).
[[gnu::noinline]] int read_growing(int fd, char *&body, std::size_t len, bool wipe) {
    // The peer's length is a claim: memory follows the bytes that arrive.
    std::size_t size = std::max<std::size_t>(std::min(len, kFirstFrameBlock), 1);
    auto *buf = static_cast<char *>(quorz_malloc(size));
    if (!buf) return QUORZ_ERR;
    std::size_t got = 0;
    do {
        if (got == size) {
            std::size_t bigger = std::min(len, 2 * size);
            auto *next = static_cast<char *>(quorz_malloc(bigger));
            if (next) std::memcpy(next, buf, got);
            if (wipe) explicit_bzero(buf, got);
            quorz::mem::release(buf);
            if (!next) return QUORZ_ERR;
            buf = next;
            size = bigger;
        }
        std::size_t step = std::min(len, size) - got;
        int rv = read_exactly(fd, buf + got, step, len);
        if (rv < 0) {
            if (wipe) explicit_bzero(buf, size);
            quorz::mem::release(buf);
            return rv;
        }
        got += step;
    } while (got < len);
    body = buf;
    return QUORZ_OK;
}

// See quorz_recv_frame; inlined into the readers of requests and replies.
[[gnu::always_inline]] inline int recv_frame(int fd, char *&body, std::size_t &len, bool wipe,
                                             char *room, std::size_t room_size) {
    char lenbuf[4];
    int rv = read_exactly(fd, lenbuf, 4, 4);
    if (rv < 0) return rv;
    len = get_u32(lenbuf);
    if (room && len <= room_size) {
        rv = read_exactly(fd, room, len, len);
        if (rv < 0) return rv;
        body = room;
        return QUORZ_OK;
    }
    return read_growing(fd, body, len, wipe);
}

}  // namespace

int quorz_recv_frame(int fd, char *&body, std::size_t &len, bool wipe, char *room,
                     std::size_t room_size) {
    return recv_frame(fd, body, len, wipe, room, room_size);
}

namespace {

// Sends count > 0 bytes: QUORZ_OK, or the failure (see quorz_write_all).
[[gnu::always_inline]] inline int send_whole(int fd, const char *p, std::size_t count) {
    ssize_t w = write(fd, p, count);
    if (static_cast<std::size_t>(w) == count) return QUORZ_OK;
    int rv = write_rest(fd, p, count, w);
    return rv < 0 ? rv : QUORZ_OK;
}

}  // namespace

int quorz_send_bytes(int fd, const void *bytes, std::size_t count) {
    return count > 0 ? send_whole(fd, static_cast<const char *>(bytes), count) : QUORZ_OK;
}

namespace {

// The protocol dump of a term sent, with its operation word when with_op.
[[gnu::noinline]] void dump_sent(int fd, bool with_op, int op, int th, const OutTerm &term,
                                 SecretFinder secrets) {
    quorz_log_header(quorz_debug_stream, "\n", fd, "SEND");
    if (with_op) {
        auto word = static_cast<uint32_t>(op);
        std::fprintf(quorz_debug_stream, "op=%d isrel=%d th=%d ",
                     static_cast<int>(word & 0x7FFFFFFF), static_cast<int>(word >> 31), th);
    }
    Tree copy;
    if (copy.decode_copy({reinterpret_cast<const uint8_t *>(term.term_data()), term.term_size()}) ==
        DecodeStatus::Ok) {
        dump_term(copy.root(), secrets);
    }
    std::fputc('\n', quorz_debug_stream);
}

// A frame whose header has been written right in front of its term.
struct Frame {
    const char *start;
    std::size_t size;
};

// Whether a term's frame carries the operation word (and then the handle
// when th is set).
bool has_op_word(int op, int th) {
    return op != -1 || th != -1;
}

// Writes the header of term's frame right in front of it, from its last
// word back: [[op, ] handle, ] length.
[[gnu::always_inline]] inline Frame frame_of(OutTerm &term, int op, int th) {
    char *start = term.data() + kFrameHeader;
    if (th != -1) {
        start -= 4;
        put_u32(start, static_cast<uint32_t>(th));
    }
    if (has_op_word(op, th)) {
        start -= 4;
        put_u32(start, static_cast<uint32_t>(op));
    }
    start -= 4;
    std::size_t size =
        term.term_size() + static_cast<std::size_t>(term.data() + kFrameHeader - start);
    put_u32(start, static_cast<uint32_t>(size - 4));
    return {start, size};
}

// Sends a term's frame, then its protocol dump (see quorz_send_term).
[[gnu::noinline]] int send_dumped(int fd, OutTerm &term, int op, int th, SecretFinder secrets) {
    Frame frame = frame_of(term, op, th);
    int rv = quorz_send_bytes(fd, frame.start, frame.size);
    if (rv == QUORZ_OK && dumping()) dump_sent(fd, has_op_word(op, th), op, th, term, secrets);
    return rv;
}

// The failure of a term whose encoding failed.
[[gnu::noinline]] int encode_failure(const OutTerm &term) {
    if (term.out_of_memory()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    return quorz_internal_error("failed to encode");
}

}  // namespace

int quorz_send_term(int fd, OutTerm &term, int op, int th, SecretFinder secrets) {
    if (!term.ok()) [[unlikely]]
        return encode_failure(term);
    // The dump's case out of line; without it the frame's write is the last
    // step, with nothing but the frame kept across it.
    if (dumping()) [[unlikely]]
        return send_dumped(fd, term, op, th, secrets);
    Frame frame = frame_of(term, op, th);
    return send_whole(fd, frame.start, frame.size);
}

int quorz_send_op(int fd, int op, int th) {
    return quorz_send_op_data(fd, op, nullptr, 0, th);
}

int quorz_send_word(int fd, uint32_t word) {
    char msg[8];
    put_u32(msg, 4);
    put_u32(msg + 4, word);
    return quorz_send_bytes(fd, msg, sizeof msg);
}

int quorz_send_op_data(int fd, int op, const void *bytes, std::size_t count, int th) {
    char header[12];
    std::size_t n = th != -1 ? 12 : 8;
    put_u32(header, static_cast<uint32_t>(n - 4 + count));
    put_u32(header + 4, static_cast<uint32_t>(op));
    if (th != -1) put_u32(header + 8, static_cast<uint32_t>(th));
    int rv = quorz_send_bytes(fd, header, n);
    if (rv == QUORZ_OK && count > 0) rv = quorz_send_bytes(fd, bytes, count);
    if (rv == QUORZ_OK && dumping()) {
        quorz_log_header(quorz_debug_stream, "\n", fd, "SEND");
        auto word = static_cast<uint32_t>(op);
        std::fprintf(quorz_debug_stream, "op=%d isrel=%d th=%d\n",
                     static_cast<int>(word & 0x7FFFFFFF), static_cast<int>(word >> 31), th);
    }
    return rv;
}

namespace {

// Decodes the term of a frame into the reply; the reply takes the buffer.
int decode_into(Reply &reply, char *buf, std::size_t len, std::size_t offset, const char *what) {
    DecodeStatus st = reply.tree.adopt(buf, len, true, offset);
    if (st == DecodeStatus::NoMemory) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    if (st != DecodeStatus::Ok) {
        reply.tree.clear();
        return quorz_internal_error("%s", what);
    }
    reply.has_term = true;
    return QUORZ_OK;
}

// An operation-based error reply: code, and the text (and tag) of its term.
int error_reply(Reply &reply, char *buf, std::size_t len) {
    quorz_clear_err();
    quorz_set_lasterr_tag(0, 0);
    auto code = static_cast<int>(get_u32(buf + 4));
    if (len == 8) {
        reply.tree.discard(buf);
        quorz_set_errno(code);
        quorz_dbg(QUORZ_LOG_DEBUG, "Op returned error\n");
        return QUORZ_ERR;
    }
    quorz_set_errno(code);
    Tree &tree = reply.tree;
    if (decode_into(reply, buf, len, 8, "Failed to decode data\n") != QUORZ_OK) return QUORZ_ERR;
    reply.has_term = false;
    const Term &t = tree.root();
    if (t.kind == Kind::Binary) {
        quorz_set_lasterr("%.*s", static_cast<int>(t.size), t.bytes);
    } else if (t.kind == Kind::Tuple && t.size >= 1) {
        if (t[0].kind == Kind::Binary)
            quorz_set_lasterr("%.*s", static_cast<int>(t[0].size), t[0].bytes);
        if (t.size >= 2) {
            const Term &tag = t[1];
            if (tag.is_cons() && tag.size == 1 && tag[0].is_int() && tag.tail().is_int()) {
                quorz_set_lasterr_tag(static_cast<uint32_t>(tag.tail().low64()),
                                      static_cast<uint32_t>(tag[0].low64()));
            }
        }
    }
    quorz_set_errno(code);
    quorz_dbg(QUORZ_LOG_DEBUG, "%s - %s", quorz_strerror(code), quorz_lasterr());
    tree.clear();
    return QUORZ_ERR;
}

// The protocol dump of a frame read.
[[gnu::noinline]] void dump_got(int fd, const Reply &reply, SecretFinder secrets) {
    quorz_log_header(quorz_debug_stream, "", fd, "GOT");
    if (reply.has_term) {
        dump_term(reply.term(), secrets);
        std::fputc('\n', quorz_debug_stream);
    } else {
        std::fputs("NULL\n", quorz_debug_stream);
    }
}

// quorz_recv_term on a reply that holds nothing.
[[gnu::always_inline]] inline int read_term(int fd, Reply &reply, int expected,
                                            SecretFinder secrets) {
    // Small frames are read into the reply's own room, larger ones into an
    // allocated buffer; Tree::discard() frees either.
    char *buf;
    std::size_t len;
    int rv =
        recv_frame(fd, buf, len, false, reply.tree.small_frame(0), quorz::term::Tree::kInlineFrame);
    if (rv < 0) return rv;
    if (expected == -1) {
        if (decode_into(reply, buf, len, 0, "Failed to decode data") != QUORZ_OK) return QUORZ_ERR;
    } else {
        if (len < 4) {
            reply.tree.discard(buf);
            return quorz_internal_error("Failed to decode data");
        }
        uint32_t word = get_u32(buf);
        if (word == static_cast<uint32_t>(expected)) {
            if (len == 4) {
                reply.tree.discard(buf);
            } else if (decode_into(reply, buf, len, 4, "Failed to decode data\n") != QUORZ_OK) {
                return QUORZ_ERR;
            }
        } else if ((word & 0x80000000u) &&
                   (word & 0x7FFFFFFFu) == static_cast<uint32_t>(expected) && len >= 8) {
            return error_reply(reply, buf, len);
        } else {
            reply.tree.discard(buf);
            return quorz_internal_error("Unexpected data on socket! %d %d\n", expected,
                                        static_cast<int>(word));
        }
    }
    if (dumping()) dump_got(fd, reply, secrets);
    return QUORZ_OK;
}

}  // namespace

int quorz_recv_term(int fd, Reply &reply, int expected, SecretFinder secrets) {
    reply.tree.clear();
    reply.has_term = false;
    return read_term(fd, reply, expected, secrets);
}

int quorz_recv_request(int fd, Reply &fresh, SecretFinder secrets) {
    return read_term(fd, fresh, -1, secrets);
}

namespace {

// The element that carries the keypath in the trace of a request, counted
// from 1; 0 when the request is described otherwise.
int keypath_element(int op) {
    switch (op) {
        case CDB_GET_OBJECTS:
        case MAAPI_MOVE:
        case MAAPI_MOVE_ORDERED:
        case MAAPI_CLEAR_OPCACHE:
            return 1;
        case CDB_GET_VALUES:
        case CDB_GET_CASE:
        case CDB_OPER_SUBSCRIBE:
        case CDB_SET_ELEM:
        case CDB_SET_ELEM2:
        case CDB_SET_OBJECT:
        case CDB_SET_VALUES:
        case CDB_SET_CASE:
        case MAAPI_GET_NEXT:
        case MAAPI_SET_ELEM:
        case MAAPI_SET_ELEM2:
        case MAAPI_SET_OBJECT:
        case MAAPI_GET_CASE:
        case MAAPI_GET_ATTRS:
        case MAAPI_SET_ATTR:
        case MAAPI_COPY_PATH:
        case MAAPI_REQUEST_ACTION:
        case MAAPI_REQUEST_ACTION_TH:
        case MAAPI_AAA_RELOAD_PATH:
            return 2;
        case CDB_SUBSCRIBE:
            return 3;
        default:
            return 0;
    }
}

// Whether the finder names any part of t.
bool holds_secrets(const Term &t, SecretFinder find) {
    if (!find) return false;
    quorz::term::Secrets secrets;
    find(t, secrets);
    return !secrets.empty();
}

void trace_request(int op, bool relative, OutTerm *term, SecretFinder secrets) {
    char text[8192];
    text[0] = '\0';
    Tree tree;
    const Term *t = nullptr;
    if (term && term->ok() &&
        tree.decode_copy({reinterpret_cast<const uint8_t *>(term->term_data()),
                          term->term_size()}) == DecodeStatus::Ok) {
        t = &tree.root();
    }
    int element = keypath_element(op);
    if (element > 0) {
        const Term *kp = nullptr;
        if (t && t->kind == Kind::Tuple && t->size >= static_cast<uint32_t>(element))
            kp = &(*t)[static_cast<uint32_t>(element - 1)];
        if (kp) format_path(relative, kp, text, sizeof text);
    } else if (op == CDB_SYNC_SUB) {
        int64_t sub = -1;
        if (t && t->kind == Kind::Tuple && t->size >= 1) {
            (*t)[0].as_i64(sub);
        } else if (t) {
            t->as_i64(sub);
        }
        std::snprintf(text, sizeof text, "%s", quorz_sync_sub_name(static_cast<int>(sub)));
    } else if (op != CDB_TRIGGER_SUBS && op != MAAPI_START_USER_SESSION && t &&
               (t->is_cons() || t->is_nil()) && !holds_secrets(*t, secrets)) {
        format_path(relative, t, text, sizeof text);  // the request is a path
    }
    quorz_trace_raw("TRACE %s %s", quorz_op_name(op), text);
}

}  // namespace

int quorz_request(int fd, int op, int th, bool relative, OutTerm *term, Reply &reply,
                  bool clear_error, SecretFinder request_secrets, SecretFinder reply_secrets) {
    if (clear_error) quorz_clear_err();
    int word = relative ? static_cast<int>(static_cast<uint32_t>(op) | 0x80000000u) : op;
    if (quorz_debug_level >= QUORZ_LOG_TRACE) trace_request(op, relative, term, request_secrets);
    int rv =
        term ? quorz_send_term(fd, *term, word, th, request_secrets) : quorz_send_op(fd, word, th);
    if (rv == QUORZ_OK) rv = quorz_recv_term(fd, reply, op, reply_secrets);
    return quorz_trace_ret(rv);
}

int quorz_request_plain(int fd, OutTerm &term, Reply &reply, SecretFinder request_secrets,
                        SecretFinder reply_secrets) {
    int rv = quorz_send_term(fd, term, -1, -1, request_secrets);
    if (rv != QUORZ_OK) return rv;
    rv = quorz_recv_term(fd, reply, -1, reply_secrets);
    if (rv != QUORZ_OK) return rv;
    const Term &t = reply.term();
    if (t.is_tuple(3) && t[0].is_atom("error") && t[1].is_int()) {
        auto code = static_cast<int>(t[1].low64());
        if (t[2].kind == Kind::Binary) {
            ret_err(code, "%.*s", static_cast<int>(t[2].size), t[2].bytes);
        } else {
            ret_err(code, "%s", "");
        }
        reply.tree.clear();
        reply.has_term = false;
        return QUORZ_ERR;
    }
    return QUORZ_OK;
}

int quorz_request_value(int fd, int op, int th, bool relative, quorz_value_t *out, OutTerm *term) {
    Reply reply;
    int rv = quorz_request(fd, op, th, relative, term, reply, true);
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term) return quorz_internal_error("Failed to decode data");
    if (!quorz_term_to_value(reply.term(), out)) return QUORZ_ERR;
    if (quorz_value_dup_bufs(out) != 0) return QUORZ_ERR;
    return QUORZ_OK;
}
