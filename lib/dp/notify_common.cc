// Term walking, addresses and the frames of notification sockets.

#include <cstdlib>

#include "base/diag.h"
#include "dp/notify.h"
#include "wire/wire.h"

using quorz::term::Kind;

namespace quorz::dp {

bool int_of(const Term &t, int &out) {
    if (t.kind != Kind::Int) return false;
    out = static_cast<int>(t.i);
    return true;
}

void address_term(OutTerm &out, int af, const unsigned char *b) {
    if (af == AF_INET) {
        out.tuple_header(4);
        for (int k = 0; k < 4; ++k) out.int64(b[k]);
    } else if (af == AF_INET6) {
        out.tuple_header(8);
        // Two bytes in network order form one group: 0x20 and 0x01 give 0x2001, sent as 8193.
        for (int k = 0; k < 8; ++k) out.int64(b[2 * k] << 8 | b[2 * k + 1]);
    } else {
        out.atom("none");
    }
}

bool address_of(const Term &t, quorz_ip &out) {
    // Clearing first leaves af at 0 when the term is refused, and the unused bytes at 0 for an
    // IPv4 address.
    std::memset(&out, 0, sizeof out);
    auto *b = reinterpret_cast<unsigned char *>(&out.ip);
    if (t.is_tuple(4)) {
        for (uint32_t k = 0; k < 4; ++k) {
            if (!t[k].is_int()) return false;
            b[k] = static_cast<unsigned char>(t[k].low64());
        }
        out.af = AF_INET;
        return true;
    }
    if (t.is_tuple(8)) {
        for (uint32_t k = 0; k < 8; ++k) {
            if (!t[k].is_int()) return false;
            auto g = static_cast<uint16_t>(t[k].low64());
            // The reverse of address_term: 8193 is split back into 0x20 and 0x01.
            b[2 * k] = static_cast<unsigned char>(g >> 8);
            b[2 * k + 1] = static_cast<unsigned char>(g);
        }
        out.af = AF_INET6;
        return true;
    }
    return false;
}

void release_nctx(quorz_notification_ctx *n) {
    // The error record is embedded in n and may own memory, so it is cleared before n itself goes.
    // The sockets in fd and live_fd are not closed here.
    error_clear(&n->error);
    std::free(n->name);
    std::free(n->ctx_name);
    std::free(n);
}

int send_notification(int fd, OutTerm &term) {
    // The operation word sets these frames apart from control socket messages, which pass -1 in
    // its place.
    return quorz_send_term(fd, term, NOTIF_OPERATION, -1);
}

}  // namespace quorz::dp
