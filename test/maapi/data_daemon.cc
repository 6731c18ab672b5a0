/*
 * Plays the daemon's side of the management protocol for a single client on a background thread.
 * The constructor opens the listening socket, start() accepts one connection, and serve() trades a
 * hello and then answers length-prefixed frames in order until a read fails. Each request is
 * decoded with ei and ends as a reply term, a bare acknowledgement or an error. Writes wait in
 * their transaction until it is applied to the server list. That list and the log are shared with
 * the caller without a lock, so they are to be read only after join().
 */
#include "data_daemon.h"

#include <arpa/inet.h>
#include <ei.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "wire/ops.h"

namespace mtest {

namespace {

// Reads big-endian. The bytes go through uint8_t because a plain char may be signed, and a byte
// such as 0x80 would then spread its sign over the upper bits.
uint32_t get_u32(const char *at) {
    const auto *b = reinterpret_cast<const uint8_t *>(at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Writes the highest byte first: 300 becomes 0, 0, 1, 44.
void put_u32(std::vector<char> &out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
}

// A TCP read may return part of what was asked, so this loops until n bytes are in. End of stream
// and errors both give false, even halfway through.
bool read_n(int fd, char *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// An ei term being built.
class Out {
  public:
    // The buffer starts with the version byte of the external term format, so its contents can be
    // sent as a complete term.
    Out() { ei_x_new_with_version(&x_); }
    ~Out() { ei_x_free(&x_); }
    // The buffer is owned and freed in the destructor, so a copy would free it twice.
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;
    ei_x_buff *operator->() { return &x_; }
    ei_x_buff *get() { return &x_; }

  private:
    ei_x_buff x_;
};

// One element of a path term: a name, a key tuple or a position.
struct Step {
    std::string name;
    std::vector<std::string> keys;
    // Positions count from 0, so -1 marks a step given by name or by keys.
    long position = -1;
};

// Accepts a binary or an atom and moves index past it; other terms fail.
bool decode_text(const char *buf, int *index, std::string &out) {
    int type = 0, size = 0;
    if (ei_get_type(buf, index, &type, &size) < 0) return false;
    // ei_decode_binary copies without knowing the room available, so the string is first sized to
    // the length that ei_get_type reported.
    out.assign(static_cast<std::size_t>(size), '\0');
    if (type == ERL_BINARY_EXT) {
        long len = 0;
        return ei_decode_binary(buf, index, out.data(), &len) == 0;
    }
    char atom[MAXATOMLEN_UTF8];
    if (ei_decode_atom(buf, index, atom) < 0) return false;
    out = atom;
    return true;
}

// [servers,server,{<<"www">>},port] becomes four steps: two names, one with the key www, and the
// name port. On success index stands after the whole list, which get_values and set_elem rely on
// when other terms come first.
bool decode_path(const char *buf, int *index, std::vector<Step> &path) {
    int n = 0;
    if (ei_decode_list_header(buf, index, &n) < 0) return false;
    for (int k = 0; k < n; ++k) {
        int type = 0, size = 0;
        ei_get_type(buf, index, &type, &size);
        Step s;
        if (type == ERL_SMALL_TUPLE_EXT) {
            int arity = 0;
            ei_decode_tuple_header(buf, index, &arity);
            for (int j = 0; j < arity; ++j) {
                std::string key;
                if (!decode_text(buf, index, key)) return false;
                s.keys.push_back(key);
            }
        } else if (type == ERL_LIST_EXT) {
            // A position is a list of exactly one number. Its empty tail has to be consumed too,
            // or the next step would be read from it.
            int one = 0;
            ei_decode_list_header(buf, index, &one);
            if (one != 1 || ei_decode_long(buf, index, &s.position) < 0) return false;
            if (ei_skip_term(buf, index) < 0) return false;  // []
        } else if (!decode_text(buf, index, s.name)) {
            return false;
        }
        path.push_back(s);
    }
    // For an empty list the header is the whole term, so there is a tail to skip only when n is
    // above 0.
    return n == 0 || ei_skip_term(buf, index) == 0;  // []
}

}  // namespace

DataDaemon::DataDaemon() {
    servers = {{"www", {10, 0, 0, 1}, 80}, {"mail", {10, 0, 0, 2}, 25}, {"dns", {10, 0, 0, 3}, 53}};
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. As the
    // socket listens from here on, a client may connect before start() has reached accept.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        listen(listener_, 1) < 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        throw std::runtime_error("listen");
    port_ = ntohs(a.sin_port);
}

DataDaemon::~DataDaemon() {
    // The thread uses listener_ in accept, so it has to finish before the socket is closed. A
    // started daemon therefore needs a client that connects and closes, or this waits.
    join();
    close(listener_);
}

void DataDaemon::start() {
    // The thread works on this object, which must not move or go away before join(). Starting
    // again requires a join() first, because assigning to a joinable std::thread terminates the
    // program.
    thread_ = std::thread([this] {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        serve(fd);
        close(fd);
    });
}

void DataDaemon::join() {
    // The test maksure to join before reading the log and the destructor joins again, so a second
    // call has to do nothing.
    if (thread_.joinable()) thread_.join();
}

void DataDaemon::serve(int fd) {
    char hello[9];
    // The nine bytes are consumed without being looked at; they have to be gone before the first
    // frame length is read.
    if (!read_n(fd, hello, sizeof hello)) return;
    const char answer[9] = {0, 0, 73, 7, 3, 0, 0, 20, 9};
    write_all(fd, answer, sizeof answer);

    struct Trans {
        int mode;
        // Changes queued by set_elem. Reads go to servers directly, so even the transaction that
        // made a change does not see it before apply_trans.
        std::vector<std::pair<std::size_t, uint16_t>> ports;  // entry, new port
    };
    std::map<int, Trans> trans;
    int next_th = 1;

    for (;;) {
        char len[4];
        if (!read_n(fd, len, 4)) return;
        // The length counts the op and what follows it, but not its own four bytes. A frame too
        // short to hold an op ends the connection.
        std::vector<char> frame(get_u32(len));
        if (frame.size() < 4 || !read_n(fd, frame.data(), frame.size())) return;
        // The top bit is dropped before the op is compared; in replies it marks an error.
        int op = static_cast<int>(get_u32(frame.data()) & 0x7FFFFFFFu);
        // These ops carry a transaction id between the op and the term. An op with an id that is
        // not listed here would have the id's bytes read as the start of its term.
        bool with_th = op == MAAPI_STOP_TRANS || op == MAAPI_APPLY_TRANS ||
                       op == MAAPI_NUM_INSTANCES || op == MAAPI_GET_ELEM ||
                       op == MAAPI_GET_VALUES || op == MAAPI_SET_ELEM || op == MAAPI_EXISTS;
        std::size_t at = 4;
        int th = -1;
        if (with_th && frame.size() >= 8) {
            th = static_cast<int>(get_u32(frame.data() + 4));
            at = 8;
        }
        const char *buf = frame.data() + at;
        int index = 0, version = 0;
        // Moves index past the version byte, so the branches below decode from the term itself.
        bool has_term = frame.size() > at && ei_decode_version(buf, &index, &version) == 0;

        Out reply;
        // A branch does one of three things: encodes a term into reply, clears data to answer with
        // the op alone, or sets error, which wins over the other two.
        bool data = true;
        std::optional<std::pair<int, std::string>> error;
        // The entry a path names: [servers, server, {Key} or [N], ...].
        auto entry = [&](const std::vector<Step> &path) -> std::optional<std::size_t> {
            if (path.size() < 3 || path[0].name != "servers" || path[1].name != "server")
                return std::nullopt;
            for (std::size_t k = 0; k < servers.size(); ++k) {
                if (path[2].position >= 0
                        ? static_cast<long>(k) == path[2].position
                        : path[2].keys.size() == 1 && path[2].keys[0] == servers[k].name)
                    return k;
            }
            return std::nullopt;
        };
        // The name goes out as a plain binary and the address as a tuple of four numbers, but a
        // port carries its type: 80 becomes {11,80}.
        auto leaf_value = [&](const Server &s, const std::string &leaf) {
            if (leaf == "name") {
                ei_x_encode_binary(reply.get(), s.name.data(), static_cast<long>(s.name.size()));
            } else if (leaf == "ip") {
                ei_x_encode_tuple_header(reply.get(), 4);
                for (uint8_t b : s.ip) ei_x_encode_ulong(reply.get(), b);
            } else {
                ei_x_encode_tuple_header(reply.get(), 2);
                ei_x_encode_long(reply.get(), 11);  // C_UINT16
                ei_x_encode_ulong(reply.get(), s.port);
            }
        };
        // Sets the error itself, so callers only test the result. The -1 left when no id was read
        // matches no transaction, as ids start at 1.
        auto known_trans = [&]() {
            if (trans.count(th)) return true;
            error = {61, "Transaction not found"};
            return false;
        };

        if (op == MAAPI_START_USER_SESSION) {
            int arity = 0;
            std::string user;
            ei_decode_tuple_header(buf, &index, &arity);
            decode_text(buf, &index, user);
            log.push_back("start_user_session " + user);
            data = false;
        } else if (op == MAAPI_END_USER_SESSION) {
            log.push_back("end_user_session");
            data = false;
        } else if (op == MAAPI_START_TRANS) {
            int arity = 0;
            long db = 0, mode = 0;
            ei_decode_tuple_header(buf, &index, &arity);
            ei_decode_long(buf, &index, &db);
            ei_decode_long(buf, &index, &mode);
            int t = next_th++;
            // The mode is kept for set_elem, which refuses writes when it is 1.
            trans[t] = {static_cast<int>(mode), {}};
            log.push_back("start_trans db=" + std::to_string(db) + " mode=" + std::to_string(mode) +
                          " -> " + std::to_string(t));
            ei_x_encode_long(reply.get(), t);
        } else if (op == MAAPI_STOP_TRANS) {
            if (known_trans()) {
                // Changes that were not applied are dropped with the transaction.
                trans.erase(th);
                log.push_back("stop_trans " + std::to_string(th));
                data = false;
            }
        } else if (op == MAAPI_APPLY_TRANS) {
            if (known_trans()) {
                // Changes are applied in the order they were set, so the last one for a server
                // wins.
                for (auto [k, port] : trans[th].ports) servers[k].port = port;
                log.push_back("apply_trans " + std::to_string(th) + " with " +
                              std::to_string(trans[th].ports.size()) + " change(s)");
                // The transaction stays open after an apply; without this a second apply would
                // write and count the same changes again.
                trans[th].ports.clear();
                data = false;
            }
        } else if (op == MAAPI_NUM_INSTANCES || op == MAAPI_EXISTS || op == MAAPI_GET_ELEM) {
            std::vector<Step> path;
            if (!known_trans()) {
            } else if (!has_term || !decode_path(buf, &index, path)) {
                error = {8, "bad path"};
            } else if (op == MAAPI_NUM_INSTANCES) {
                ei_x_encode_long(reply.get(), static_cast<long>(servers.size()));
                log.push_back("num_instances");
            } else if (op == MAAPI_EXISTS) {
                // A missing entry is a normal answer here, 0, where get_elem makes it an error.
                ei_x_encode_long(reply.get(), entry(path) ? 1 : 0);
                log.push_back("exists");
            } else if (auto k = entry(path); !k || path.size() != 4) {
                error = {1, "no such leaf"};
            } else {
                leaf_value(servers[*k], path[3].name);
                log.push_back("get_elem " + servers[*k].name + " " + path[3].name);
            }
        } else if (op == MAAPI_GET_VALUES && known_trans()) {
            // {[{[Ns|Tag], Value}, ...], Path}: leaves asked for get values.
            int arity = 0, n = 0;
            ei_decode_tuple_header(buf, &index, &arity);
            // The path follows the list of leaves, but the entry must be known before a reply is
            // encoded. The list's place is noted, the list skipped, and index set back once the
            // entry is found.
            int list_at = index;
            ei_skip_term(buf, &index);
            std::vector<Step> path;
            std::optional<std::size_t> k;
            if (decode_path(buf, &index, path)) k = entry(path);
            if (!k) {
                error = {1, "no such entry"};
            } else {
                index = list_at;
                ei_decode_list_header(buf, &index, &n);
                ei_x_encode_list_header(reply.get(), n);
                std::string asked;
                for (int j = 0; j < n; ++j) {
                    int two = 0, one = 0;
                    unsigned long ns = 0, tag = 0;
                    ei_decode_tuple_header(buf, &index, &two);
                    // [Ns|Tag] has no empty list at its end: after a header of one element, the
                    // tag itself is the tail. The reply is built the same way.
                    ei_decode_list_header(buf, &index, &one);
                    ei_decode_ulong(buf, &index, &ns);
                    ei_decode_ulong(buf, &index, &tag);
                    ei_x_encode_tuple_header(reply.get(), 2);
                    ei_x_encode_list_header(reply.get(), 1);
                    ei_x_encode_ulong(reply.get(), ns);
                    ei_x_encode_ulong(reply.get(), tag);
                    const char *leaf = tag == kSrvName   ? "name"
                                       : tag == kSrvIp   ? "ip"
                                       : tag == kSrvPort ? "port"
                                                         : nullptr;
                    ei_skip_term(buf, &index);  // the question's value
                    if (ns == kSrvNs && leaf) {
                        leaf_value(servers[*k], leaf);
                        asked += std::string(" ") + leaf;
                    } else {
                        // An unknown tag still gets a value, so the reply keeps the n elements its
                        // header announced, in the order asked.
                        ei_x_encode_atom(reply.get(), "not_found");
                    }
                }
                ei_x_encode_empty_list(reply.get());
                log.push_back("get_values " + servers[*k].name + asked);
            }
        } else if (op == MAAPI_SET_ELEM && known_trans()) {
            // {{11, Port}, Path}
            int arity = 0, two = 0;
            long kind = 0;
            unsigned long port = 0;
            ei_decode_tuple_header(buf, &index, &arity);
            ei_decode_tuple_header(buf, &index, &two);
            ei_decode_long(buf, &index, &kind);
            ei_decode_ulong(buf, &index, &port);
            std::vector<Step> path;
            std::optional<std::size_t> k;
            if (decode_path(buf, &index, path)) k = entry(path);
            // Tested first, so a read-only transaction answers 4 whatever the path or value.
            if (trans[th].mode == 1) {
                error = {4, "item is not writable"};
            } else if (!k || path.size() != 4 || path[3].name != "port" || kind != 11) {
                error = {5, "only ports can be set"};
            } else {
                trans[th].ports.push_back({*k, static_cast<uint16_t>(port)});
                log.push_back("set_elem " + servers[*k].name + " port " + std::to_string(port));
                data = false;
            }
        } else if (!error) {
            // An unknown transaction in get_values or set_elem also falls through to here; testing
            // error first keeps its 61 from being replaced by 51.
            error = {51, "Operation not implemented"};
        }

        std::vector<char> out;
        if (error) {
            // An error reply is the op with its top bit set, the code, and the message as a binary
            // term.
            put_u32(out, static_cast<uint32_t>(op) | 0x80000000u);
            put_u32(out, static_cast<uint32_t>(error->first));
            Out text;
            ei_x_encode_binary(text.get(), error->second.data(),
                               static_cast<long>(error->second.size()));
            out.insert(out.end(), text->buff, text->buff + text->index);
        } else {
            put_u32(out, static_cast<uint32_t>(op));
            if (data) out.insert(out.end(), reply->buff, reply->buff + reply->index);
        }
        // The length goes in front, so the body has to be complete before the frame is put
        // together.
        std::vector<char> whole;
        put_u32(whole, static_cast<uint32_t>(out.size()));
        whole.insert(whole.end(), out.begin(), out.end());
        write_all(fd, whole.data(), whole.size());
    }
}

}  // namespace mtest
