// Loading the schema from the daemon over a management socket of its own:
// one request per stream, then the stream's terms, built into the schema
// state by the schema layer.
#include <quorz/maapi.h>
#include <quorz/schema.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/diag.h"
#include "schema/state.h"
#include "wire/connect.h"
#include "wire/ops.h"
#include "wire/wire.h"

namespace {

using quorz::schema::Stream;

// Opens and connects the loader's own management socket.
int open_socket(const struct sockaddr *addr, socklen_t addrlen, int &fd) {
    // The family comes from the address, so the caller's choice of address decides the kind of
    // socket.
    fd = socket(addr->sa_family, SOCK_STREAM, 0);
    if (fd < 0) return ret_err(QUORZ_ERR_OS, "Failed to create maapi socket: %s", strerror(errno));
    int rv = quorz_connect_socket(fd, addr, addrlen, QUORZ_SOCK_MAAPI);
    if (rv != QUORZ_OK) {
        // Closed here because load_entry returns at once when this fails and closes only a socket
        // it was given with QUORZ_OK.
        close(fd);
        fd = -1;
    }
    return rv;
}

// Sends the request of one stream: the whole namespace list, or the chosen
// namespaces with their flags.
int request_stream(int fd, Stream stream, int flags, const uint32_t *nshash, const int *nsflags,
                   int count, bool all) {
    // The default serves the namespace stream of a full load; the two other streams replace it,
    // and a chosen list uses MAAPI_LOAD_NS_LIST instead.
    int op = MAAPI_LOAD_ALL_NS;
    if (stream == Stream::MountMaps) op = MAAPI_LOAD_MNS_MAPS;
    if (stream == Stream::Names) op = MAAPI_LOAD_HASH_DB;
    if (stream == Stream::Namespaces && !all) {
        OutTerm req;
        // Builds {Flags, [{Hash, NsFlags}, ...]}. With flags 0, one hash 7 and no nsflags this is
        // {0, [{7, 0}]}.
        req.tuple_header(2);
        req.int64(flags);
        req.list_header(static_cast<uint32_t>(count));
        for (int k = 0; k < count; ++k) {
            req.tuple_header(2);
            req.uint64(nshash[k]);
            req.int64(nsflags ? nsflags[k] : 0);
        }
        // A list with elements needs its nil tail to be a proper list; with count 0 the list
        // header stands alone.
        if (count > 0) req.nil();
        quorz_trace(QUORZ_LOG_TRACE, "%s\n", quorz_op_name(MAAPI_LOAD_NS_LIST));
        return quorz_send_term(fd, req, MAAPI_LOAD_NS_LIST, -1);
    }
    quorz_trace(QUORZ_LOG_TRACE, "%s\n", quorz_op_name(op));
    return quorz_send_op(fd, op, -1);
}

int load_entry(const struct sockaddr *addr, socklen_t addrlen, int flags, const uint32_t *nshash,
               const int *nsflags, int count, bool all) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // A count of 0 may come with a null nshash; it asks for an empty list.
    if (count < 0 || (count > 0 && !nshash))
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad namespace list");
    int fd = -1;
    if (open_socket(addr, addrlen, fd) != QUORZ_OK) return QUORZ_ERR;
    int rv;
    {
        // One Reply serves the whole load, and this block ends its life before the socket is
        // closed.
        Reply reply;
        // The term handed out lives in reply, so the consumer must be done with it before asking
        // for the next one.
        auto next_term = [fd, &reply](const quorz::term::Term *&term) {
            reply.tree.clear();
            reply.has_term = false;
            int st = quorz_recv_term(fd, reply, -1);
            // A successful receive without a term becomes an error here, so QUORZ_OK from
            // next_term means that term can be read.
            if (st == QUORZ_OK && !reply.has_term)
                st = quorz_internal_error("Failed to decode data");
            term = &reply.term();
            return st;
        };
        // Requests and their terms share one socket, so a stream has to be opened before next_term
        // can read its terms.
        auto open = [&](Stream stream) {
            return request_stream(fd, stream, flags, nshash, nsflags, count, all);
        };
        // The last argument is true for a full load, and for a chosen list when flags has
        // QUORZ_LOAD_SCHEMA_HASH.
        rv = quorz::schema::load_from_terms(next_term, open, all,
                                            all || (flags & QUORZ_LOAD_SCHEMA_HASH));
    }
    close(fd);
    // Other failure statuses, such as a closed connection, are folded into QUORZ_ERR.
    return rv == QUORZ_OK ? QUORZ_OK : QUORZ_ERR;
}

}  // namespace

int quorz_load_schemas(const struct sockaddr *addr, socklen_t addrlen) {
    // The null arrays pass the argument check because count is 0, and with all set no stream
    // request reads them.
    return load_entry(addr, addrlen, 0, nullptr, nullptr, 0, true);
}

int quorz_load_schemas_list(const struct sockaddr *addr, socklen_t addrlen, int flags,
                            const uint32_t *nshash, const int *nsflags, int count) {
    return load_entry(addr, addrlen, flags, nshash, nsflags, count, false);
}
