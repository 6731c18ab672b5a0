// High-availability sockets: connecting with the HA token, the HA requests
// and the daemon's answers, the HA status with its nodes.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"
#include "wire/connect.h"

using namespace quorz::dp;
using quorz::term::Kind;

namespace quorz::dp {

// {NodeIdTerm, Address} into a node. A node id of kind C_BUF is copied into
// the node's own text; kinds that would point into the term or own memory
// are refused, since the record has nothing to free them with.
bool ha_node_of(const Term &t, quorz_ha_node &node) {
    // The record is reset first so that a refused node id leaves C_NOEXISTS, not stale data from
    // an earlier use of the slot.
    std::memset(&node, 0, sizeof node);
    node.nodeid.type = C_NOEXISTS;
    if (!t.is_tuple(2)) return false;
    quorz_value_t id;
    if (!quorz_term_to_value(t[0], &id)) return false;
    switch (id.type) {
        case C_BUF: {
            // One byte is kept back for the terminating NUL, so a longer id is cut to the array
            // size less one instead of being refused.
            std::size_t n = id.val.buf.size < sizeof node.nodeid_text - 1
                                ? id.val.buf.size
                                : sizeof node.nodeid_text - 1;
            std::memcpy(node.nodeid_text, id.val.buf.ptr, n);
            node.nodeid_text[n] = '\0';
            // The buffer now points into this very record. Copying the node by plain assignment
            // would leave the copy's pointer aimed at the original's nodeid_text.
            id.val.buf.ptr = reinterpret_cast<unsigned char *>(node.nodeid_text);
            id.val.buf.size = static_cast<uint32_t>(n);
            break;
        }
        case C_BINARY:
        case C_QNAME:
        case C_HEXSTR:
        case C_BITBIG:
        case C_LIST:
        case C_OBJECTREF:
        case C_OID:
            // The decoded value may own memory, so it is released before the node is refused.
            quorz_release_decoded_value(&id);
            return false;
        default:
            break;
    }
    // Stored only after the switch, when the value refers to nothing but the node itself.
    node.nodeid = id;
    const Term &a = t[1];
    if (a.is_tuple(4) || a.is_tuple(8)) {
        quorz_ip ip;
        if (!address_of(a, ip)) return false;
        node.af = ip.af;
        std::memcpy(&node.addr, &ip.ip, sizeof ip.ip);
    } else if (a.kind == Kind::Tuple) {
        // Tuples of sizes other than 4 and 8 are malformed addresses and refuse the node, while
        // non-tuples fall through to the text and no-address cases.
        return false;
    } else if (a.kind == Kind::Binary) {
        node.af = 0;
        quorz_term_text_copy(a, node.addr_text, sizeof node.addr_text);
        node.addr.str = node.addr_text;
    } else {
        // Any other term, such as an atom, is accepted as a node without an address. Readers must
        // therefore expect addr.str to be null when af is 0.
        node.af = 0;
        node.addr.str = nullptr;
    }
    return true;
}

}  // namespace quorz::dp

namespace {

// The daemon's answer to an HA request: an atom for success, else a tuple
// whose element 1 is the error code.
int ha_answer(int sock) {
    Reply reply;
    int rv = quorz_recv_term(sock, reply, -1);
    if (rv != QUORZ_OK) return rv;
    const Term &a = reply.term();
    // The atom's name is not compared, so any atom counts as success.
    if (a.is_atom()) return QUORZ_OK;
    if (a.kind == Kind::Tuple && a.size >= 2 && a[1].is_int()) {
        auto code = static_cast<int>(a[1].low64());
        return ret_err(code, "%s", quorz_strerror(code));
    }
    return quorz_internal_error("Bad HA answer");
}

int ha_request(int sock, OutTerm &t, bool answer) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    int rv = quorz_send_term(sock, t, -1, -1);
    // With answer false the call ends once the request is sent. quorz_ha_get_status uses this
    // because its reply is a status tuple that ha_answer would not accept as success.
    if (rv != QUORZ_OK || !answer) return rv;
    return ha_answer(sock);
}

int bad_op(int op) {
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad HA request op %d", op);
}

}  // namespace

extern "C" int quorz_ha_connect(int sock, const struct sockaddr *srv, socklen_t addrsz,
                                const char *token) {
    // A null token is sent as an empty one, so the message is then just the four length bytes.
    std::size_t len = token ? std::strlen(token) : 0;
    auto *msg = static_cast<char *>(quorz_malloc(4 + len));
    if (!msg) return QUORZ_ERR;
    // The length goes first, highest byte first: a token of 300 bytes (0x012C) starts with 0, 0,
    // 1, 44.
    for (int k = 0; k < 4; ++k)
        msg[k] = static_cast<char>(static_cast<uint32_t>(len) >> (24 - 8 * k));
    if (len) std::memcpy(msg + 4, token, len);
    int rv = quorz_connect_socket(sock, srv, addrsz, QUORZ_SOCK_HA);
    if (rv == QUORZ_OK) {
        quorz_trace(QUORZ_LOG_TRACE, "Connected (ha) to Quorz\n");
        rv = quorz_send_bytes(sock, msg, 4 + len);
    }
    // The message holds a copy of the token, so it is wiped whether or not connecting and sending
    // succeeded. A plain memset before free could be optimised away.
    explicit_bzero(msg, 4 + len);
    std::free(msg);
    return rv;
}

extern "C" int quorz_ha_node_request(int sock, int op, const quorz_value_t *nodeid) {
    if (op != HA_NODE_REQUEST_1 && op != HA_NODE_REQUEST_5) return bad_op(op);
    OutTerm t;
    t.tuple_header(2);
    t.int64(op);
    if (!val_to_term(t, nodeid)) return QUORZ_ERR;
    return ha_request(sock, t, true);
}

extern "C" int quorz_ha_plain_request(int sock, int op) {
    if (op != HA_PLAIN_REQUEST_3 && op != HA_PLAIN_REQUEST_6) return bad_op(op);
    OutTerm t;
    t.tuple_header(1);
    t.int64(op);
    return ha_request(sock, t, true);
}

extern "C" int quorz_ha_peer_request(int sock, const quorz_value_t *own, const quorz_ha_node *peer,
                                     int wait) {
    OutTerm t;
    t.tuple_header(4);
    t.int64(HA_PEER_REQUEST);
    if (!val_to_term(t, own)) return QUORZ_ERR;
    t.tuple_header(2);
    if (!val_to_term(t, &peer->nodeid)) return QUORZ_ERR;
    // The family decides how addr is read: as raw address bytes for the two IP families, otherwise
    // as a text pointer, with null sent as an empty binary.
    if (peer->af == AF_INET || peer->af == AF_INET6) {
        address_term(t, peer->af, reinterpret_cast<const unsigned char *>(&peer->addr));
    } else {
        t.binary(std::string_view(peer->addr.str ? peer->addr.str : ""));
    }
    t.int64(wait);
    // wait has two uses: it is passed to the daemon in the request, and a nonzero value also makes
    // this call read the answer.
    return ha_request(sock, t, wait != 0);
}

extern "C" int quorz_ha_get_status(int sock, quorz_ha_status *status) {
    OutTerm t;
    t.tuple_header(1);
    t.int64(HA_STATUS_REQUEST);
    int rv = ha_request(sock, t, false);
    if (rv != QUORZ_OK) return rv;
    Reply reply;
    rv = quorz_recv_term(sock, reply, -1);
    if (rv != QUORZ_OK) return rv;
    const Term &r = reply.term();
    // Set before the shape check, so a malformed reply leaves a count of 0. If sending or
    // receiving fails, status is not written at all.
    status->num_nodes = 0;
    if (!r.is_tuple(2) || !int_of(r[0], status->state))
        return quorz_internal_error("Bad HA status");
    bool ok = each_element(r[1], [&](const Term &node) {
        // Nodes beyond the array's capacity are skipped without an error. Returning true keeps the
        // walk going, so the call still succeeds with a shortened list.
        if (status->num_nodes == QUORZ_MAX_HA_NODES) return true;
        if (!ha_node_of(node, status->nodes[status->num_nodes])) return false;
        // Counted only after the node has decoded, so a slot left half filled by a failure lies
        // outside the count.
        status->num_nodes++;
        return true;
    });
    if (!ok) return quorz_internal_error("Bad HA status");
    return QUORZ_OK;
}

extern "C" int quorz_ha_synced(int sock) {
    OutTerm t;
    t.atom("ha_synced");
    return ha_request(sock, t, false) == QUORZ_OK ? 0 : -1;
}
