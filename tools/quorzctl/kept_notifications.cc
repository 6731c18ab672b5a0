/*
 * Sends one request that carries the wanted maximum and walks the list in the reply, decoding each
 * five-element tuple into a KeptNotification for the callback. A tuple that does not fit makes the
 * visitor return false, and a false result of the walk becomes an internal error for the caller.
 */
#include "kept_notifications.h"

#include "failure.h"
#include "term/list.h"
#include "value/value_term.h"
#include "wire/ops.h"
#include "wire/wire.h"

namespace quorzctl {

using quorz::term::Term;

namespace {

// The simulated daemon's own request: its kept notifications.
constexpr int kSimNotifications = 1000;

int bad_reply(const char *what) {
    return ret_err(QUORZ_ERR_INTERNAL, "the daemon's %s reply has an unexpected shape", what);
}

}  // namespace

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
        // Declared after kn, so it is destroyed before it, while the vector still holds the values
        // to release. It refers to decoded rather than copying it, and so sees the count set
        // further down.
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
        kn.time.type = C_NOEXISTS;
        if (!quorz_term_to_value(t[3], &kn.time)) return false;
        long count = quorz::term::list_length(t[4]);
        if (count < 0) return false;
        // One element more than needed, so data() points at a real element even for an empty list;
        // the spare is dropped again before the callback sees the vector.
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
