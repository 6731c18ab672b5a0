/*
 * Builds each request as a term, sends it on the caller's connection and hands the decoded reply
 * back. The action request goes through the library's call function, while the cursor and the
 * notification list write their own term for quorz_request. Those two decode a reply list one
 * element at a time and release the decoded values once the callback returns. A malformed element
 * fails the whole call, yet the elements before it have already been handed over.
 */
#include "stand_ins.h"

#include <cstdarg>

#include "failure.h"
#include "maapi/args.h"
#include "maapi/call.h"
#include "maapi/rules.h"
#include "path/path_term.h"
#include "term/list.h"
#include "value/value_term.h"
#include "wire/ops.h"
#include "wire/wire.h"

namespace quorzctl {

namespace qm = quorz::maapi;
using quorz::term::Term;

namespace {

constexpr int kSimNotifications = 1000;

int vrequest_action(int fd, const quorz_tag_value_t *params, int n, uint32_t ns,
                    quorz_tag_value_t **out, int *nout, const char *fmt, va_list args) {
    va_list copy;  // a va_list parameter is a pointer: Path wants the list itself
    va_copy(copy, args);
    int rv = qm::call(qm::Call{fd, MAAPI_REQUEST_ACTION, -1, "maapi_request_action"},
                      qm::Tuple(qm::Tuple(qm::Atom("hxml"), qm::TagValues(params, n)),
                                qm::Path(fmt, &copy), qm::UInt(ns)),
                      qm::ReplyTagValues(out, nout));
    va_end(copy);
    return rv;
}

int request_action_fmt(int fd, const quorz_tag_value_t *params, int n, uint32_t ns,
                       quorz_tag_value_t **out, int *nout, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = vrequest_action(fd, params, n, ns, out, nout, fmt, args);
    va_end(args);
    return rv;
}

// The path term of a path text, taken as it stands ("%s": no conversion in
// the text is ever expanded).
bool path_term(quorz::term::Encoder &enc, int *relative, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    bool ok = quorz_path_to_term(enc, relative, fmt, args);
    va_end(args);
    return ok;
}

// Decoded values borrow from the reply; what the decoder allocated goes.
struct DecodedValues {
    std::vector<quorz_value_t> &v;
    int n = 0;
    ~DecodedValues() {
        for (int i = 0; i < n; ++i) quorz_release_decoded_value(&v[static_cast<std::size_t>(i)]);
    }
};

int bad_reply(const char *what) {
    return ret_err(QUORZ_ERR_INTERNAL, "the daemon's %s reply has an unexpected shape", what);
}

}  // namespace

// The path goes in as the argument of a %s format, so a percent sign within it stays plain text.
int request_action(int fd, const quorz_tag_value_t *params, int n, uint32_t ns,
                   const std::string &path, quorz_tag_value_t **out, int *nout) {
    *out = nullptr;
    *nout = 0;
    return request_action_fmt(fd, params, n, ns, out, nout, "%s", path.c_str());
}

namespace {
// Cursor ids as the library numbers its cursors: one process-wide counter.
int g_cursor_ids = 0;
}  // namespace

ObjectCursor::ObjectCursor(int fd, int th, std::string path)
    : fd_(fd), th_(th), path_(std::move(path)), id_(++g_cursor_ids) {}

// A cursor that has no position yet, has reached its end or has failed sends nothing. The result
// of the request is ignored, since a destructor cannot return it.
ObjectCursor::~ObjectCursor() {
    if (ended_ || position_.empty()) return;  // nothing held by the daemon
    if (!connection_usable()) return;
    OutTerm term;
    term.int64(id_);
    Reply reply;
    quorz_request(fd_, MAAPI_DESTROY_CURSOR, th_, false, &term, reply, false);
}

// Each call asks for one chunk and resumes where the last one stopped. Once ended_ is set, by the
// last chunk or by a failed request, further calls return QUORZ_EOF without asking the daemon. The
// callback must not call next on the same cursor, since that would overwrite the values_ it is
// reading.
int ObjectCursor::next(int n, const Each &each) {
    if (ended_) return QUORZ_EOF;
    OutTerm term;
    // The header promises five elements, so exactly five must follow: position, path, cursor id,
    // an empty atom and the chunk size. A saved position is copied in as it is, already encoded.
    term.tuple_header(5);
    if (position_.empty()) {
        term.atom("first");
    } else {
        term.raw({position_.data(), position_.size()});
    }
    int relative = 0;
    if (!path_term(term, &relative, "%s", path_.c_str()))
        return ret_err(QUORZ_ERR_BADPATH, "Bad path <%s>", path_.c_str());
    term.int64(id_);
    term.atom("");
    term.int64(n);
    if (!term.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    Reply reply;
    int rv = quorz_request(fd_, MAAPI_GET_OBJECTS, th_, relative != 0, &term, reply, true);
    if (rv != QUORZ_OK) {
        ended_ = true;
        return rv;
    }
    if (!reply.has_term || !reply.term().is_tuple(2)) return bad_reply("get_objects");
    const Term &r = reply.term();
    bool shaped = quorz::term::each_element(r[1], [&](const Term &object) {
        long count = quorz::term::list_length(object);
        if (count < 0) return false;
        if (values_.size() < static_cast<std::size_t>(count) + 1)
            values_.resize(static_cast<std::size_t>(count) + 1);
        DecodedValues vals{values_};
        vals.n = quorz_term_to_values(object, vals.v.data(), static_cast<int>(count));
        if (vals.n != count) {
            vals.n = 0;
            return false;
        }
        each(vals.v.data(), vals.n);
        return true;
    });
    if (!shaped) return bad_reply("get_objects");
    // An atom in place of a position marks the end. It is tested after the entries were delivered,
    // so the last chunk still reaches the callback before QUORZ_EOF is returned.
    if (r[0].is_atom()) {
        ended_ = true;
        return QUORZ_EOF;
    }
    // The position belongs to the reply, which dies with this call, so it is encoded again into
    // bytes the cursor owns.
    quorz::term::Encoder pos;
    pos.term(r[0]);
    if (!pos.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    position_.assign(pos.data(), pos.size());
    return QUORZ_OK;
}

int kept_notifications(int fd, int max, const std::function<void(const KeptNotification &)> &each) {
    OutTerm term;
    term.int64(max);
    Reply reply;
    int rv = quorz_request(fd, kSimNotifications, -1, false, &term, reply, true);
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term) return bad_reply("notifications");
    bool shaped = quorz::term::each_element(reply.term(), [&](const Term &t) {
        if (!t.is_tuple(5) || !t[0].is_int() || t[1].kind != quorz::term::Kind::Binary ||
            t[2].kind != quorz::term::Kind::Binary)
            return false;
        KeptNotification kn;
        int decoded = 0;
        // Declared after kn, so it runs before kn's storage goes, on each way out of the lambda.
        // decoded stays 0 until the tag values are complete, so an earlier return releases the
        // time alone.
        struct Release {
            KeptNotification &kn;
            int &decoded;
            ~Release() {
                for (int i = 0; i < decoded; ++i)
                    quorz_release_decoded_value(&kn.values[static_cast<std::size_t>(i)].v);
                quorz_release_decoded_value(&kn.time);
            }
        } release{kn, decoded};
        kn.seq = static_cast<long>(t[0].i);
        kn.provider = std::string(t[1].text());
        kn.stream = std::string(t[2].text());
        // Gives the time a defined type first, because the release runs on it even when decoding
        // fails.
        kn.time.type = C_NOEXISTS;
        if (!quorz_term_to_value(t[3], &kn.time)) return false;
        long count = quorz::term::list_length(t[4]);
        if (count < 0) return false;
        // Decoding gets one slot more than it needs, cut off afterwards: 3 values use 4 slots,
        // then shrink to 3.
        kn.values.resize(static_cast<std::size_t>(count) + 1);
        int got = quorz_term_to_tag_values(t[4], kn.values.data(), static_cast<int>(count));
        if (got != count) return false;
        decoded = got;
        kn.values.resize(static_cast<std::size_t>(count));
        each(kn);
        return true;
    });
    return shaped ? QUORZ_OK : bad_reply("notifications");
}

}  // namespace quorzctl
