// Arbitrary replies to the management operations that decode them. The
// first byte picks the operation, the second the frame: the operation word
// and the rest as its term, an error reply (word with bit 31, then the rest
// as code and term), or the rest as the whole frame. The frame goes through
// a socket pair ahead of the request, so each input is one exchange.
#include <fcntl.h>
#include <quorz/maapi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "wire/ops.h"

namespace {

// Index 0 is the end given to the operation; index 1 plays the daemon. The pair is made once in
// setup and reused for each input, so bytes left unread on either side would carry over into the
// next exchange.
int g_sv[2];
constexpr int kTh = 3;

// Returns once read gives 0 or -1. It depends on the descriptor being non-blocking, as setup makes
// g_sv[1]; on a blocking one the last read would wait forever on an empty socket.
void drain(int fd) {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// Stops at the first null as well as at n, so the caller must zero the array before the call that
// fills it.
void free_groups(char **g, int n) {
    for (int k = 0; k < n && g[k]; ++k) std::free(g[k]);
}

// The code is only the word placed in front of a generated reply. Entries may share one, as the
// MAAPI_GETCWD and MAAPI_GET_ELEM entries do, because several calls decode the same reply
// differently.
struct Op {
    int code;
    std::function<void(int)> call;
};

// The first input byte modulo the table size picks the entry. With these 25 entries, byte 30 gives
// index 5, MAAPI_AUTHENTICATE. Adding, removing or moving an entry therefore changes which
// operation a saved input reaches.
const std::vector<Op> &ops() {
    static const std::vector<Op> table = {
        {MAAPI_GET_USER_SESSIONS,
         [](int fd) {
             int ids[4];
             maapi_get_user_sessions(fd, ids, 4);
         }},
        {MAAPI_GET_USER_SESSION,
         [](int fd) {
             quorz_user_info u;
             maapi_get_user_session(fd, 1, &u);
         }},
        {MAAPI_GET_USER_SESSION_IDENTIFICATION,
         [](int fd) {
             // Zeroed so that a string the call leaves unset is null, which free accepts.
             maapi_identification id{};
             if (maapi_get_user_session_identification(fd, 1, &id) == QUORZ_OK) {
                 std::free(id.ident1);
                 std::free(id.ident2);
                 std::free(id.ident3);
                 std::free(id.ident4);
             }
         }},
        {MAAPI_GET_USER_SESSION_OPAQUE,
         [](int fd) {
             char *o = nullptr;
             if (maapi_get_user_session_opaque(fd, 1, &o) == QUORZ_OK) std::free(o);
         }},
        {MAAPI_GET_AUTHORIZATION_INFO,
         [](int fd) {
             quorz_authorization_info *a = nullptr;
             if (maapi_get_authorization_info(fd, 1, &a) == QUORZ_OK) {
                 // The strings go first, then the array that holds them, then the structure: each
                 // step needs the next one still allocated to find its pointers.
                 for (int k = 0; k < a->group_count; ++k) std::free(a->groups[k]);
                 std::free(a->groups);
                 std::free(a);
             }
         }},
        {MAAPI_AUTHENTICATE,
         [](int fd) {
             char *g[3] = {};
             // Success is 1 here, unlike the calls compared with QUORZ_OK.
             if (maapi_authenticate(fd, "u", "p", g, 3) == 1) free_groups(g, 3);
         }},
        {MAAPI_VALIDATE_TOKEN,
         [](int fd) {
             quorz_ip ip{};
             ip.af = AF_INET;
             char *g[1] = {};
             maapi_validate_token(fd, "t", &ip, 1, "c", 1, g, 1);
         }},
        {MAAPI_LOCK_PARTIAL,
         [](int fd) {
             const char *x[] = {"/a"};
             int id;
             maapi_lock_partial(fd, 2, x, 1, &id);
         }},
        {MAAPI_COMMIT_QUEUE_RESULT,
         [](int fd) {
             maapi_queue_result q;
             maapi_commit_queue_result(fd, kTh, 1, &q);
         }},
        {MAAPI_ZNT_APPLY_TRANS_PARAMS,
         [](int fd) {
             quorz_tag_value_t *out = nullptr;
             int n = 0;
             if (maapi_znt_apply_trans_params(fd, kTh, 0, nullptr, 0, &out, &n) == QUORZ_OK) {
                 for (int k = 0; k < n; ++k) quorz_free_value(&out[k].v);
                 std::free(out);
             }
         }},
        {MAAPI_SET_DELAYED_WHEN, [](int fd) { maapi_set_delayed_when(fd, kTh, 1); }},
        {MAAPI_LOCK, [](int fd) { maapi_lock(fd, 2); }},
        {MAAPI_GETCWD,
         [](int fd) {
             char b[16];
             // Goes in as the capacity of b and is passed by address, so it must start at the full
             // size of the buffer.
             int size = sizeof b;
             maapi_getcwd_len(fd, kTh, b, &size);
         }},
        {MAAPI_GETCWD,
         [](int fd) {
             quorz_hkeypath_t *kp = nullptr;
             if (maapi_getcwd_kpath(fd, kTh, &kp) == QUORZ_OK) quorz_free_hkeypath(kp);
         }},
        {MAAPI_GETCWD, [](int fd) { maapi_path_cs_node(fd, kTh, "/a"); }},
        {MAAPI_EXISTS, [](int fd) { maapi_exists(fd, kTh, "/a"); }},
        {MAAPI_GET_ELEM,
         [](int fd) {
             quorz_value_t v;
             if (maapi_get_elem(fd, kTh, &v, "/a") == QUORZ_OK) quorz_free_value(&v);
         }},
        {MAAPI_GET_ELEM,
         [](int fd) {
             char b[8];
             maapi_get_str_elem(fd, kTh, b, sizeof b, "/a");
         }},
        {MAAPI_GET_ELEM,
         [](int fd) {
             quorz_value_t *vs = nullptr;
             int n = 0;
             if (maapi_get_list_elem(fd, kTh, &vs, &n, "/a") == QUORZ_OK) {
                 for (int k = 0; k < n; ++k) quorz_free_value(&vs[k]);
                 std::free(vs);
             }
         }},
        {MAAPI_GET_ELEM,
         [](int fd) {
             unsigned char *p = nullptr, *nm = nullptr;
             unsigned int ps = 0, ns = 0;
             if (maapi_get_qname_elem(fd, kTh, &p, &ps, &nm, &ns, "/a") == QUORZ_OK) {
                 std::free(p);
                 std::free(nm);
             }
         }},
        {MAAPI_GET_ELEM,
         [](int fd) {
             quorz_hkeypath_t *kp = nullptr;
             if (maapi_get_objectref_elem(fd, kTh, &kp, "/a") == QUORZ_OK) quorz_free_hkeypath(kp);
         }},
        {MAAPI_GET_OBJECT,
         [](int fd) {
             quorz_value_t v[3];
             int n = maapi_get_object(fd, kTh, v, 3, "/a");
             // The result is not trusted as an index limit: it may exceed the three slots of v,
             // and a negative one, for an error, frees nothing.
             for (int k = 0; k < n && k < 3; ++k) quorz_free_value(&v[k]);
         }},
        {MAAPI_GET_VALUES,
         [](int fd) {
             uint32_t word = 0;
             quorz_tag_value_t q[4] = {};
             // The four slots ask in different ways: an empty one to be filled, one whose typed
             // pointer directs a C_UINT32 into word, and a begin and end pair. On success only the
             // first is released; word is a local and owns nothing.
             for (auto &e : q) e.tag = {1, 1};
             q[0].v.type = C_NOEXISTS;
             q[1].v.type = C_TYPED_PTR;
             q[1].v.val.typed.kind = C_UINT32;
             q[1].v.val.typed.ptr = &word;
             q[2].v.type = C_XMLBEGIN;
             q[3].v.type = C_XMLEND;
             if (maapi_get_values(fd, kTh, q, 4, "/a") == QUORZ_OK) quorz_free_value(&q[0].v);
         }},
        {MAAPI_GET_CASE,
         [](int fd) {
             quorz_value_t v;
             if (maapi_get_case(fd, kTh, "c", &v, "/a") == QUORZ_OK) quorz_free_value(&v);
         }},
        {MAAPI_GET_ATTRS,
         [](int fd) {
             uint32_t want[] = {1};
             quorz_attr_value_t *vals = nullptr;
             int n = 0;
             if (maapi_get_attrs(fd, kTh, want, 1, &vals, &n, "/a") == QUORZ_OK) {
                 for (int k = 0; k < n; ++k) quorz_free_value(&vals[k].v);
                 std::free(vals);
             }
         }},
    };
    return table;
}

// Runs once per process. Debug output goes to /dev/null, so that malformed replies do not flood
// the fuzzer's own output.
void setup() {
    quorz_init("maapi_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");
    socketpair(AF_UNIX, SOCK_STREAM, 0, g_sv);
    // Only the daemon end is non-blocking. drain needs that to stop, and a write that does not fit
    // the socket buffer returns at once instead of waiting for a reader, which this single thread
    // could never become.
    fcntl(g_sv[1], F_SETFL, O_NONBLOCK);
}

// Appends the most significant byte first: 0x01020304 becomes 01 02 03 04. Both the frame length
// and the operation word are written this way.
void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The comma expression runs setup and yields true; as the initialiser of a static, it is
    // evaluated on the first input only.
    static bool ready = (setup(), true);
    (void)ready;
    // Two bytes are needed to select operation and style. The upper limit keeps a whole frame to
    // at most 60006 bytes: length, operation word and 59998 bytes of input.
    if (size < 2 || size > 60000) return 0;
    const Op &op = ops()[data[0] % ops().size()];
    // Style 2 matches neither test below, so no word is added and the input supplies the whole
    // body.
    int style = data[1] % 3;
    std::vector<uint8_t> body;
    if (style == 0) put_u32(body, static_cast<uint32_t>(op.code));
    if (style == 1) put_u32(body, static_cast<uint32_t>(op.code) | 0x80000000u);
    body.insert(body.end(), data + 2, data + size);
    // Only style 2 with a two-byte input gets here with nothing in the body.
    if (body.empty()) return 0;  // a zero-length frame is the end of the stream
    std::vector<uint8_t> frame;
    // The length does not count its own four bytes: a body of 6 gives the prefix 00 00 00 06 and a
    // write of 10 bytes.
    put_u32(frame, static_cast<uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    // The reply must be in the socket before the call, which sends its request and waits for the
    // answer in this same thread.
    if (write(g_sv[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 0;
    op.call(g_sv[0]);
    // Discards the request just sent. Left in place, requests would pile up over many inputs until
    // the operation's own write blocked.
    drain(g_sv[1]);
    char rest[65536];  // a reply the operation left unread must not answer the next
    // This end is blocking, so MSG_DONTWAIT is what ends the loop when nothing is left.
    while (recv(g_sv[0], rest, sizeof rest, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
