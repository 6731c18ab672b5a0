/*
 * Sends one management request through quorz_request and lets the ViaRequest rule turn the status
 * and the reply into the result.
 */
#include "maapi/request.h"

#include "maapi/rules.h"

int maapi_request(int fd, int op, int th, OutTerm *term, bool clear) {
    Reply reply;
    int rv = quorz_request(fd, op, th, false, term, reply, clear);
    return quorz::maapi::ViaRequest().done(quorz::maapi::Call{fd, op, th, "maapi_request"}, rv,
                                           reply);
}
