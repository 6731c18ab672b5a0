// One management request from start to result: the initialisation guard, the
// argument term built in one pass, the request and its reply, and the reply
// rule that turns the reply into the operation's result. Every operation of
// the table (op_table.h) is one call of call().
#pragma once

#include <string.h>
#include <new>

#include "base/diag.h"
#include "wire/wire.h"

namespace quorz::maapi {

// The request being made. Argument elements fill in what they decide: a
// relative path sets relative, a secret names the finder that masks it.
struct Call {
    int fd;
    int op;            // operation code without the relative flag
    int th;            // transaction handle; -1 leaves the handle field out
    const char *name;  // the public function, for usage errors
    bool relative = false;
    SecretFinder secrets = nullptr;        // the request's, set by Secret elements
    SecretFinder reply_secrets = nullptr;  // the reply's, set by the operation
};

// An argument element writes its part of the term and returns true, or
// records the error (code and text) and returns false. absent() says that
// the request carries no term at all.
template <class A>
bool absent(const A &arg) {
    if constexpr (requires { arg.absent(); }) {
        return arg.absent();
    } else {
        return false;
    }
}

// Clears the encoded bytes of a request that carried a secret.
class WipeOnExit {
  public:
    WipeOnExit(OutTerm &term, const Call &c) : term_(term), c_(c) {}
    ~WipeOnExit() {
        if (c_.secrets) explicit_bzero(term_.data(), term_.size());
    }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

  private:
    OutTerm &term_;
    const Call &c_;
};

// Runs one request, reading the reply into reply. The rule's done(call,
// status, reply) gets QUORZ_OK with the reply, or the failure of the guard,
// the argument, the send, the receive or the daemon's error reply (with an
// empty reply), and returns the operation's result.
template <class Arg, class Rule>
int call_into(Call c, const Arg &arg, const Rule &rule, Reply &reply) noexcept {
    int rv;
    try {
        if (quorz_check_init() != QUORZ_OK) return rule.done(c, QUORZ_ERR, reply);
        quorz_clear_err();  // once: the request itself leaves the state alone
        if (absent(arg)) {
            rv = quorz_request(c.fd, c.op, c.th, c.relative, nullptr, reply, false, nullptr,
                               c.reply_secrets);
        } else {
            OutTerm term;
            WipeOnExit wipe(term, c);
            if (!arg.put(term, c)) return rule.done(c, QUORZ_ERR, reply);
            rv = quorz_request(c.fd, c.op, c.th, c.relative, &term, reply, false, c.secrets,
                               c.reply_secrets);
        }
    } catch (const std::bad_alloc &) {
        reply.tree.clear();
        reply.has_term = false;
        rv = ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    }
    return rule.done(c, rv, reply);
}

// As call_into, with a reply of its own.
template <class Arg, class Rule>
int call(Call c, const Arg &arg, const Rule &rule) noexcept {
    Reply reply;
    return call_into(c, arg, rule, reply);
}

}  // namespace quorz::maapi
