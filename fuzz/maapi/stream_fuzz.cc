// Arbitrary replies to the exchanges of several messages: cursor steps
// (with the destroy that ends them), query result chunks, iteration and
// XPath streams with verdicts, suspension and resumption, and the other
// operations whose replies are decoded by hand.
//
// Input: byte 0 picks the operation, byte 1 seeds the verdicts the
// callbacks give; then frames, each a kind byte, a 2-byte length and that
// many bytes. Kind 0: the operation's reply word and the bytes as its term;
// 1: the reply word of a cursor destroy; 2: an error reply; anything else:
// the bytes as the whole frame (stream items carry no operation word). The
// frames are written ahead on a fresh socket pair whose daemon end then
// stops writing, so every exchange ends, at the latest, with the end of the
// stream.
#include <fcntl.h>
#include <quorz/maapi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "wire/ops.h"

namespace {

constexpr int kTh = 3;
constexpr int kVerdicts[] = {3, 3, 2, 5, 1, 4, 7, 3};

struct Seed {
    unsigned next;
    int verdict() { return kVerdicts[next++ % (sizeof kVerdicts / sizeof kVerdicts[0])]; }
};

int on_item(quorz_hkeypath_t *, quorz_value_t *v, quorz_attr_value_t *attrs, int nattrs,
            void *state) {
    // Touch what was handed over, so that the sanitizers see it.
    volatile uint32_t sink = v ? v->type : 0;
    for (int k = 0; k < nattrs; ++k) sink = sink + attrs[k].v.type;
    (void)sink;
    return static_cast<Seed *>(state)->verdict();
}

int on_change(quorz_hkeypath_t *kp, int op, quorz_value_t *oldv, quorz_value_t *newv, void *state) {
    volatile uint32_t sink = kp->len + (oldv ? oldv->type : 0);
    if (newv && op == 5) {
        for (int k = 0; newv[k].type != C_NOEXISTS; ++k) sink = sink + newv[k].type;
    } else if (newv && op == 6) {
        sink = sink + newv[1].type;
    } else if (newv) {
        sink = sink + newv->type;
    }
    (void)sink;
    return static_cast<Seed *>(state)->verdict();
}

int on_match(quorz_hkeypath_t *kp, quorz_value_t *v, void *state) {
    return on_item(kp, v, nullptr, 0, state);
}

void on_trace(char *text) {
    volatile char sink = text[0];
    (void)sink;
}

void walk_cursor(int fd, Seed &seed, int kind) {
    maapi_cursor mc{};
    if (maapi_init_cursor(fd, kTh, &mc, "/servers/server") != QUORZ_OK) return;
    if (seed.next & 1) mc.filter_text = "f";
    for (int step = 0; step < 4 && mc.n != 0; ++step) {
        if (kind == 0) {
            maapi_get_next(&mc);
        } else if (kind == 1) {
            quorz_value_t key{};
            key.type = C_INT32;
            maapi_find_next(&mc, step & 1, &key, 1);
        } else {
            quorz_value_t v[12];
            int per_object = 1 + seed.next % 3;
            int nobj = 4;
            int r = maapi_get_objects(&mc, v, per_object, &nobj);
            for (int k = 0; r >= 0 && k < nobj * per_object; ++k) quorz_free_value(&v[k]);
        }
        for (int k = 0; k < mc.n; ++k) {
            volatile uint32_t sink = mc.keys[k].type;
            (void)sink;
        }
    }
    maapi_destroy_cursor(&mc);
}

// Resumes a suspended walk a few times.
template <class Resume>
void resume_walk(int rv, Seed &seed, Resume resume) {
    for (int k = 0; k < 3 && rv == QUORZ_OK && seed.next % 2; ++k) rv = resume(seed.verdict());
}

const std::vector<std::function<void(int, Seed &)>> &operations() {
    static const std::vector<std::function<void(int, Seed &)>> table = {
        [](int fd, Seed &s) { walk_cursor(fd, s, 0); },
        [](int fd, Seed &s) { walk_cursor(fd, s, 1); },
        [](int fd, Seed &s) { walk_cursor(fd, s, 2); },
        [](int fd, Seed &) {
            maapi_query_result_t *q = nullptr;
            if (maapi_query_result(fd, 5, &q) == QUORZ_OK) maapi_query_free_result(q);
        },
        [](int fd, Seed &s) {
            int rv = maapi_iterate(fd, kTh, on_item, 0, &s, "/servers");
            resume_walk(rv, s, [&](int v) { return maapi_iterate_resume(fd, v, on_item, &s); });
        },
        [](int fd, Seed &s) {
            int rv = maapi_keypath_diff_iterate(fd, kTh, on_change, 0, &s, "/servers");
            resume_walk(rv, s,
                        [&](int v) { return maapi_diff_iterate_resume(fd, v, on_change, &s); });
        },
        [](int fd, Seed &s) {
            int rv = maapi_diff_iterate(fd, kTh, on_change, 0, &s);
            resume_walk(rv, s,
                        [&](int v) { return maapi_diff_iterate_resume(fd, v, on_change, &s); });
        },
        [](int fd, Seed &s) { maapi_xpath_eval(fd, kTh, "/x", on_match, on_trace, &s, ""); },
        [](int fd, Seed &) {
            char *res = nullptr;
            if (maapi_xpath_eval_expr(fd, kTh, "x", &res, on_trace, "") == QUORZ_OK) std::free(res);
        },
        [](int fd, Seed &) {
            maapi_rollback_entry e[4];
            int n = 4;
            maapi_list_rollbacks(fd, e, &n);
        },
        [](int fd, Seed &) { maapi_install_crypto_keys(fd); },
        [](int fd, Seed &) { maapi_query_result_count(fd, 5); },
        [](int fd, Seed &) {
            char *out = nullptr;
            if (maapi_request_action_str_th(fd, kTh, &out, "a", "/a") == QUORZ_OK) std::free(out);
        },
        [](int fd, Seed &) {
            char **names = nullptr;
            int n = 0;
            if (maapi_znt_get_templates(fd, &names, &n) == QUORZ_OK) {
                for (int k = 0; k < n; ++k) std::free(names[k]);
                std::free(names);
            }
        },
        [](int fd, Seed &) {
            char ns[8], path[8];
            maapi_cli_cmd_to_path(fd, "x", ns, sizeof ns, path, sizeof path);
        },
        [](int fd, Seed &) {
            quorz_tag_value_t *out = nullptr;
            int n = 0;
            if (maapi_request_action(fd, nullptr, 0, &out, &n, 1, "/a") == QUORZ_OK) {
                for (int k = 0; k < n; ++k) quorz_free_value(&out[k].v);
                std::free(out);
            }
        },
    };
    return table;
}

// The operation word each operation's replies carry.
constexpr int kCodes[] = {MAAPI_GET_NEXT,
                          MAAPI_FIND_NEXT,
                          MAAPI_GET_OBJECTS,
                          MAAPI_QUERY_RESULT,
                          MAAPI_ITERATE,
                          MAAPI_DIFF_IKP_ITER,
                          MAAPI_DIFF_ITER,
                          MAAPI_XPATH_EVAL,
                          MAAPI_XPATH_EVAL_EXPR,
                          MAAPI_LIST_ROLLBACK,
                          MAAPI_GET_CRYPTO_KEYS,
                          MAAPI_QUERY_RESULT_COUNT,
                          MAAPI_REQUEST_ACTION_STR_TH,
                          MAAPI_ZNT_TEMPLATES,
                          MAAPI_CLI_CMD_TO_PATH,
                          MAAPI_REQUEST_ACTION};

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
}

void setup() {
    quorz_init("maapi_stream_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    static_assert(sizeof kCodes / sizeof kCodes[0] == 16);
    if (size < 2 || size > 60000) return 0;
    std::size_t which = data[0] % operations().size();
    Seed seed{data[1]};
    uint32_t op = static_cast<uint32_t>(kCodes[which]);
    std::vector<uint8_t> stream;
    for (std::size_t at = 2; at + 3 <= size;) {
        uint8_t kind = data[at];
        std::size_t len = std::size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        std::vector<uint8_t> body;
        if (kind == 0) put_u32(body, op);
        if (kind == 1) put_u32(body, MAAPI_DESTROY_CURSOR);
        if (kind == 2) put_u32(body, op | 0x80000000u);
        body.insert(body.end(), data + at, data + at + len);
        at += len;
        if (body.empty()) continue;  // a zero-length frame is the end of the stream
        put_u32(stream, static_cast<uint32_t>(body.size()));
        stream.insert(stream.end(), body.begin(), body.end());
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (write(sv[1], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size())) {
        shutdown(sv[1], SHUT_WR);
        operations()[which](sv[0], seed);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
